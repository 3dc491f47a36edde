// The floor for tagging: only the work that tagging a file by an atomic swap
// cannot avoid, so the benchmark can show what fenzulik adds on top of it.
//   fenzulik_floor [--batch B] PATTERN...
// With --batch, the copies of B files at a time are built unnamed (O_TMPFILE),
// made durable by one syncfs, then each linked as the holding file and
// exchanged, the directory flushed once a batch: the floor of tagging in
// batches.
// Each pattern picks regular files of the current directory in byte order
// (fnmatch, ASCII case ignored, dot names only for a pattern that starts with
// a dot, never the scratch names): for the benchmark's patterns, the files
// fenzulik tags. Each then holds the tag and its former bytes, and the holding
// file the last file's former bytes.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tool/facts.h"

namespace {

constexpr std::size_t kTransfer = 1 << 20;
constexpr const char* kScratch = FZ_HOLDING_FILE;

[[noreturn]] void Fail(const std::string& name, const char* step) {
  fprintf(stderr, "fenzulik_floor: %s: %s: %s\n", name.c_str(), step, strerror(errno));
  std::exit(1);
}

bool Listed(const dirent& entry, const char* pattern) {
  const char* name = entry.d_name;
  if (name[0] == '.' && pattern[0] != '.') return false;
  if (strcasecmp(name, FZ_WORK_LIST) == 0 || strcasecmp(name, kScratch) == 0) return false;
  for (const char* c = name; *c; ++c)
    if (static_cast<unsigned char>(*c) < 32) return false;
  if (fnmatch(pattern, name, FNM_CASEFOLD) != 0) return false;
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat facts;
  return fstatat(AT_FDCWD, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode);
}

std::vector<std::string> List(const char* pattern) {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (!dir) Fail(".", "opendir");
  while (const dirent* entry = readdir(dir))
    if (Listed(*entry, pattern)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteAll(int fd, const char* bytes, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(name, "write");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The owner and group a new file gets here; a file that has others needs a chown.
struct Owner {
  uid_t uid;
  gid_t gid;
};

struct Copy {
  int from, to;
};

// The tagged copy of a file built in `to`, all but its durability.
Copy Build(int dir, const std::string& name, char* buffer, Owner made, bool unnamed) {
  int from = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) Fail(name, "open");
  struct stat facts;
  if (fstat(from, &facts) != 0) Fail(name, "fstat");
  int to = unnamed ? openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                   : openat(dir, kScratch, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (to < 0) Fail(kScratch, "create");

  // Whole 1 MiB writes; a short read once the size seen at the open is reached
  // is the end, which spares a small file its second read.
  memcpy(buffer, fz::kTag.data(), fz::kTag.size());
  std::size_t held = fz::kTag.size();
  off_t total = 0;
  for (;;) {
    ssize_t n = read(from, buffer + held, kTransfer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(name, "read");
    held += static_cast<std::size_t>(n);
    total += n;
    bool end = n == 0 || (total >= facts.st_size && held < kTransfer);
    if (held == kTransfer || end) {
      WriteAll(to, buffer, held, kScratch);
      held = 0;
    }
    if (end) break;
  }

  // Before the mode: a chown clears the set-id bits.
  if ((facts.st_uid != made.uid || facts.st_gid != made.gid) && fchown(to, facts.st_uid, facts.st_gid) != 0)
    Fail(name, "fchown");
  if (fchmod(to, facts.st_mode & 07777) != 0) Fail(name, "fchmod");
  return {from, to};
}

void Exchange(int dir, const std::string& name, Copy copy) {
  if (renameat2(dir, kScratch, dir, name.c_str(), RENAME_EXCHANGE) != 0) Fail(name, "exchange");
  close(copy.to);
  close(copy.from);
}

void Tag(int dir, const std::string& name, char* buffer, Owner made) {
  if (unlinkat(dir, kScratch, 0) != 0 && errno != ENOENT) Fail(kScratch, "unlink");
  Copy copy = Build(dir, name, buffer, made, false);
  if (fdatasync(copy.to) != 0) Fail(name, "fdatasync");
  Exchange(dir, name, copy);
}

void TagBatch(int dir, const std::vector<std::string>& names, char* buffer, Owner made) {
  std::vector<Copy> copies;
  for (const std::string& name : names) copies.push_back(Build(dir, name, buffer, made, true));
  if (syncfs(dir) != 0) Fail(".", "syncfs");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (unlinkat(dir, kScratch, 0) != 0 && errno != ENOENT) Fail(kScratch, "unlink");
    std::string self = "/proc/self/fd/" + std::to_string(copies[i].to);
    if (linkat(AT_FDCWD, self.c_str(), dir, kScratch, AT_SYMLINK_FOLLOW) != 0) Fail(names[i], "link");
    Exchange(dir, names[i], copies[i]);
  }
  if (fsync(dir) != 0) Fail(".", "fsync");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t batch = 0;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--batch") == 0) {
    batch = std::strtoul(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc <= first) {
    fprintf(stderr, "usage: fenzulik_floor [--batch B] PATTERN...\n");
    return 2;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat here;
  if (dir < 0 || fstat(dir, &here) != 0) Fail(".", "open");
  Owner made{geteuid(), (here.st_mode & S_ISGID) ? here.st_gid : getegid()};
  std::unique_ptr<char[]> buffer(new char[kTransfer]);
  for (int i = first; i < argc; ++i) {
    std::vector<std::string> names = List(argv[i]);
    if (batch == 0)
      for (const std::string& name : names) Tag(dir, name, buffer.get(), made);
    for (std::size_t at = 0; batch > 0 && at < names.size(); at += batch)
      TagBatch(dir, std::vector<std::string>(names.begin() + at, names.begin() + std::min(names.size(), at + batch)),
               buffer.get(), made);
  }
  // The last exchange is durable only once the directory is.
  if (fsync(dir) != 0) Fail(".", "fsync");
  return 0;
}
