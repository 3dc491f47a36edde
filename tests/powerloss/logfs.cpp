// fz_logfs IMAGE LOG MOUNTPOINT
//
// Serves IMAGE as the one file MOUNTPOINT/image and appends to LOG every
// write, zeroed range and fsync it receives, in order. A loop device on the
// served file turns a file system's writes and cache flushes into exactly
// these requests, so LOG is the history a crash can cut anywhere.
//
// Single-threaded on purpose: a request is logged before it is answered, so a
// write the kernel saw completed before a flush is always before it in LOG.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "write_log.h"

namespace {

int image_fd = -1;
std::FILE* log_file = nullptr;
const char kName[] = "/image";

bool Log(powerloss::RecordKind kind, std::uint64_t offset, std::uint64_t length, const char* data) {
  powerloss::RecordHead head{};
  head.kind = static_cast<std::uint8_t>(kind);
  head.offset = offset;
  head.length = length;
  if (std::fwrite(&head, sizeof head, 1, log_file) != 1) return false;
  if (data && length && std::fwrite(data, 1, length, log_file) != length) return false;
  return true;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  struct stat image;
  if (::fstat(image_fd, &image) != 0) return -errno;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = image.st_size;
  st->st_blocks = image.st_blocks;
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, kName + 1, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  // No page cache of ours between the loop device and the log.
  fi->direct_io = 1;
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(image_fd, buf + done, size - done, offset + done);
    if (n < 0) return -errno;
    if (n == 0) break;
    done += n;
  }
  return static_cast<int>(done);
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info*) {
  if (!Log(powerloss::RecordKind::Write, offset, size, buf)) return -EIO;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(image_fd, buf + done, size - done, offset + done);
    if (n < 0) return -errno;
    done += n;
  }
  return static_cast<int>(size);
}

int Fsync(const char*, int, fuse_file_info*) {
  // The log is the disk: a flush needs only its place in it.
  return Log(powerloss::RecordKind::Flush, 0, 0, nullptr) ? 0 : -EIO;
}

int Fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info*) {
  // The loop device sends discards and zeroed ranges this way; both read
  // back as zeros afterwards, which is what the log keeps.
  if (!(mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))) return -EOPNOTSUPP;
  if (!Log(powerloss::RecordKind::Zero, offset, length, nullptr)) return -EIO;
  if (::fallocate(image_fd, mode, offset, length) != 0) return -errno;
  return 0;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  cfg->direct_io = 1;
  cfg->attr_timeout = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fz_logfs IMAGE LOG MOUNTPOINT\n");
    return 2;
  }
  image_fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (image_fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  log_file = std::fopen(argv[2], "wbe");
  if (!log_file) {
    std::perror(argv[2]);
    return 1;
  }
  static std::vector<char> buffer(1 << 20);
  std::setvbuf(log_file, buffer.data(), _IOFBF, buffer.size());

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.fallocate = Fallocate;
  ops.init = Init;

  std::string program = argv[0];
  std::string mountpoint = argv[3];
  std::vector<char*> args = {program.data(), mountpoint.data(), const_cast<char*>("-f"),
                             const_cast<char*>("-s"), const_cast<char*>("-o"),
                             const_cast<char*>("fsname=fz_logfs,subtype=fz_logfs")};
  int status = fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
  if (std::fclose(log_file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return status;
}
