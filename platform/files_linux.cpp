// The file layer on Linux, in this order: the shared steps
// (parents of a path, errno sorted into the channel rules' failures by the
// tables of errno_map.h, facts from a stat, open flags); then the FileSystem
// itself: opening and creating, transfers, positions and closing, facts and
// names, owner, bits and durability, the calls that copying in place needs
// (new files, names exchanged or replaced, leases), extended attributes, and
// the one-run lock.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/io_uring.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "basics/directory_entries.h"
#include "basics/name_resolver.h"
#include "basics/retry.h"
#include "basics/write_all.h"
#include "platform/errno_map.h"
#include "platform/files.h"
#include "platform/lease_breaks.h"
#include "platform/stop_wait.h"

namespace fz {

namespace {

// Set by the handler: a break came. Its signal names no handle (naming one
// would need a call a file, and a signal of its kind is not queued, so two
// breaks could come as one), so every held handle is then asked; once none
// is held, the break concerns nobody.
volatile std::sig_atomic_t gLeaseBreak = 0;
volatile std::sig_atomic_t gBreaksHandled = 0;
// The handles held by a lease now.
std::vector<bool> gHeld;
int gHeldCount = 0;

void NoteHeld(int fd, bool held) {
  if (fd < 0) return;
  if (static_cast<std::size_t>(fd) >= gHeld.size()) {
    if (!held) return;
    gHeld.resize(static_cast<std::size_t>(fd) + 1);
  }
  if (gHeld[static_cast<std::size_t>(fd)] == held) return;
  gHeld[static_cast<std::size_t>(fd)] = held;
  gHeldCount += held ? 1 : -1;
  if (gHeldCount == 0) gLeaseBreak = 0;
}

}  // namespace

void NoteLeaseBreaksHandled(bool handled) noexcept { gBreaksHandled = handled ? 1 : 0; }

void NoteLeaseBreak() noexcept { gLeaseBreak = 1; }

namespace {

using Op = ErrnoCall;

// A ring of the kernel's asynchronous interface, set up at the first use:
// one data flush a file, all submitted together, so that the system merges
// their journal commits and device flushes, and none waits for another
// process's data as a flush of the whole file system would.
class FlushRing {
 public:
  // False where the kernel offers no ring (too old, or turned off).
  bool Ready() {
    if (!tried_) {
      tried_ = true;
      ready_ = Setup();
    }
    return ready_;
  }
  // The first failure's errno, 0 when every flush succeeded; -1 when the
  // ring itself failed (nothing is known of the flushes).
  int SyncAll(const std::vector<int>& fds) {
    for (std::size_t from = 0; from < fds.size(); from += entries_) {
      std::size_t n = std::min<std::size_t>(entries_, fds.size() - from);
      if (int error = SyncSome(fds.data() + from, static_cast<unsigned>(n))) return error;
    }
    return 0;
  }

 private:
  bool Setup() {
    io_uring_params params{};
    int fd = static_cast<int>(::syscall(__NR_io_uring_setup, 256, &params));
    if (fd < 0) return false;
    fd_ = fd;
    entries_ = std::min(params.sq_entries, params.cq_entries);
    std::size_t sqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    std::size_t cqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = params.features & IORING_FEAT_SINGLE_MMAP;
    if (single) sqSize = cqSize = std::max(sqSize, cqSize);
    auto map = [fd](std::size_t size, off_t offset) {
      void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
      return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
    };
    char* sq = map(sqSize, IORING_OFF_SQ_RING);
    char* cq = single ? sq : map(cqSize, IORING_OFF_CQ_RING);
    sqes_ = reinterpret_cast<io_uring_sqe*>(map(params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES));
    if (!sq || !cq || !sqes_) return false;
    sqTail_ = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
    sqMask_ = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
    sqArray_ = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
    cqHead_ = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
    cqTail_ = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
    cqMask_ = *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
    return true;
  }

  int SyncSome(const int* fds, unsigned n) {
    unsigned tail = *sqTail_;
    for (unsigned i = 0; i < n; ++i) {
      unsigned at = (tail + i) & sqMask_;
      io_uring_sqe& sqe = sqes_[at];
      std::memset(&sqe, 0, sizeof sqe);
      sqe.opcode = IORING_OP_FSYNC;
      sqe.fd = fds[i];
      sqe.fsync_flags = IORING_FSYNC_DATASYNC;
      sqArray_[at] = at;
    }
    __atomic_store_n(sqTail_, tail + n, __ATOMIC_RELEASE);
    int first = 0;
    unsigned submitted = 0, done = 0;
    while (done < n) {
      long r = ::syscall(__NR_io_uring_enter, fd_, n - submitted, 1u, IORING_ENTER_GETEVENTS, nullptr, 0);
      if (r < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EBUSY) return -1;
        r = 0;
      }
      submitted += static_cast<unsigned>(r);
      unsigned head = *cqHead_;
      unsigned end = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
      for (; head != end; ++head, ++done) {
        int res = cqes_[head & cqMask_].res;
        if (res < 0 && first == 0) first = -res;
      }
      __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
    }
    return first;
  }

  bool tried_ = false, ready_ = false;
  int fd_ = -1;
  unsigned entries_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  unsigned *sqTail_ = nullptr, *sqArray_ = nullptr, *cqHead_ = nullptr, *cqTail_ = nullptr;
  unsigned sqMask_ = 0, cqMask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  return Retry([&] { return ::stat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode);
}

std::string Parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

FileFailure Map(int err, Op op, const std::string& path = {}) {
  return FailureOfErrno(err, op, [&] { return IsDirectory(Parent(path)); });
}

FileFacts FactsOf(const struct stat& st) {
  FileFacts f;
  f.regular = S_ISREG(st.st_mode);
  f.directory = S_ISDIR(st.st_mode);
  f.charDevice = S_ISCHR(st.st_mode);
  f.symbolicLink = S_ISLNK(st.st_mode);
  f.permissions = st.st_mode & 07777;
  f.owner = st.st_uid;
  f.group = st.st_gid;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return f;
}

// An attribute call's failure: what the file system cannot keep (a kind of
// attribute, a value so large) is NotSupported, a missing one FileNotFound.
FileFailure AttributeFailure(int err) { return Map(err, Op::Attribute); }

// Fills `out` by a call that reads into a buffer and tells, when that is too
// small, how large it must be (ERANGE, then a call without a buffer). Most
// files have no attributes or small ones: one call into `small`.
template <class Call>
long ReadSized(Call call, std::vector<char>& out) {
  char small[1024];
  long n = Retry([&] { return call(small, sizeof small); });
  if (n >= 0) {
    out.assign(small, small + n);
    return n;
  }
  // Another process may let it grow between the two calls.
  while (errno == ERANGE) {
    long needed = Retry([&] { return call(nullptr, 0); });
    if (needed < 0) return needed;
    out.resize(static_cast<std::size_t>(needed));
    n = Retry([&] { return call(out.data(), out.size()); });
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return n;
    }
  }
  return n;
}

int OpenFlags(Access access) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (access) {
    case Access::Read:
      return flags | O_RDONLY;
    case Access::Write:
      return flags | O_WRONLY;
    case Access::ReadWrite:
      return flags | O_RDWR;
  }
  return flags;
}

// A name as the calls that take a directory's descriptor want it.
struct At {
  int dir;
  const char* name;
};

int OpenRetrying(At at, int flags, mode_t mode = 0) {
  return static_cast<int>(Retry([&] { return ::openat(at.dir, at.name, flags, mode); }));
}
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  return OpenRetrying(At{AT_FDCWD, path}, flags, mode);
}

// An open of a file can wait (a device, another process's lease); a stop
// signal ends the wait, as Interrupted.
int OpenUnlessStopped(At at, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::openat(at.dir, at.name, flags, mode);
    if (fd >= 0 || errno != EINTR || PendingStopSignal() != 0) return fd;
  }
}

class LinuxFileSystemImpl final : public FileSystem {
  // The locked current directory, held open: a name under it is taken from
  // the descriptor, so the system walks one component, not the whole path,
  // and a rename of the directory meanwhile cannot send the run elsewhere.
  int baseHandle_ = -1;
  std::string base_;  // its full name, no "/" at the end

  At In(const std::string& path) const {
    const std::size_t n = base_.size();
    if (baseHandle_ >= 0 && path.size() > n + 1 && path[n] == '/' && path.compare(0, n, base_) == 0)
      return {baseHandle_, path.c_str() + n + 1};
    return {AT_FDCWD, path.c_str()};
  }

 public:
  OpenResult Open(const std::string& path, Access access) override {
    // To read, nothing is waited for at the open: not a FIFO's writer, not a
    // device's line, not another process's lease (refused, EWOULDBLOCK).
    const bool reads = access == Access::Read;
    int fd = OpenUnlessStopped(In(path), OpenFlags(access) | (reads ? O_NONBLOCK : 0));
    if (fd < 0) return {-1, Map(errno, Op::Name, path)};
    struct stat st;
    if (Retry([&] { return ::fstat(fd, &st); }) == 0) {
      // Linux lets a directory be opened for reading; a channel can do nothing with it.
      if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {-1, FileFailure::AccessDenied};
      }
      // A regular file's reads ignore O_NONBLOCK; anything else keeps it and
      // has each read wait until data or a stop comes.
      if (reads && !S_ISREG(st.st_mode)) NoteWaits(fd, true);
      // F_SETFL changes nothing a stat tells; a terminal is for Describe.
      if (!S_ISCHR(st.st_mode)) return {fd, FileFailure::None, FactsOf(st)};
    }
    return {fd, FileFailure::None};
  }

  OpenResult Create(const std::string& path) override {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    int fd = OpenUnlessStopped(In(path), O_CREAT | O_EXCL | kFlags, 0666);
    if (fd >= 0) {
      // Made here: whatever the umask took, its owner can read and write it,
      // or the opens that follow would be refused.
      struct stat st;
      if (Retry([&] { return ::fstat(fd, &st); }) == 0 && (st.st_mode & 0600) != 0600)
        Retry([&] { return ::fchmod(fd, (st.st_mode & 07777) | 0600); });
      return {fd, FileFailure::None};
    }
    // No O_TRUNC: a file that appeared meanwhile keeps its content.
    if (errno == EEXIST) fd = OpenUnlessStopped(In(path), kFlags);
    if (fd < 0) return {-1, Map(errno, Op::Create, path)};
    return {fd, FileFailure::None};
  }

  TransferResult Read(FileHandle handle, void* buffer, std::size_t size) override {
    TransferResult r;
    auto* at = static_cast<char*>(buffer);
    const bool waits = Waits(handle);
    while (r.count < size) {
      if (waits) {
        pollfd ready{handle, POLLIN, 0};
        WaitResult wait = WaitUnlessStopped(&ready, nullptr);
        if (wait == WaitResult::Stopped) {
          r.failure = FileFailure::Interrupted;
          break;
        }
        if (wait == WaitResult::Failed) {
          r.failure = Map(errno, Op::Other);
          break;
        }
      }
      ssize_t n = ::read(handle, at + r.count, size - r.count);
      if (n < 0) {
        // Another reader of the same FIFO or terminal may take the data
        // between the wait and the read; then it is waited for again.
        if (errno == EINTR || (waits && errno == EAGAIN)) continue;
        r.failure = Map(errno, Op::Other);
        break;
      }
      if (n == 0) break;
      r.count += static_cast<std::size_t>(n);
    }
    return r;
  }

  TransferResult Write(FileHandle handle, const void* data, std::size_t size) override {
    WriteOutcome outcome = WriteAll(handle, data, size);
    TransferResult r;
    r.count = outcome.written;
    if (outcome.error != 0) r.failure = Map(outcome.error, Op::Write);
    return r;
  }

  FileFailure Seek(FileHandle handle, std::int64_t offset, bool fromEnd) override {
    if (Retry([&] { return ::lseek(handle, offset, fromEnd ? SEEK_END : SEEK_SET); }) < 0)
      return Map(errno, Op::Other);
    return FileFailure::None;
  }

  FileFailure TruncateHere(FileHandle handle) override {
    off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return Map(errno, Op::Other);
    if (Retry([&] { return ::ftruncate(handle, at); }) == 0) return FileFailure::None;
    return Map(errno, Op::Write);
  }

  FileFailure Close(FileHandle handle) override {
    NoteWaits(handle, false);
    NoteHeld(handle, false);
    if (handle == baseHandle_) baseHandle_ = -1;
    // On Linux the descriptor is released even when close reports EINTR, so
    // it is never repeated (a repeat could close someone else's descriptor).
    if (::close(handle) == 0) return FileFailure::None;
    return Map(errno, Op::Close);
  }

  FileFacts Describe(FileHandle handle) override {
    struct stat st;
    if (Retry([&] { return ::fstat(handle, &st); }) != 0) {
      FileFacts f;
      f.failure = Map(errno, Op::Other);
      return f;
    }
    FileFacts f = FactsOf(st);
    f.terminal = f.charDevice && ::isatty(handle) == 1;
    return f;
  }

  // Linux passes every byte through unchanged already.
  FileFailure SetBinaryTransfer(FileHandle) override { return FileFailure::None; }

  std::optional<std::string> CurrentDirectory() override {
    // The run's names are taken from the locked directory, under the name it
    // had then.
    if (baseHandle_ >= 0) return base_;
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) return std::nullopt;
    if (buf[0] != '/') return std::nullopt;  // "(unreachable)" and the like
    return std::string(buf.data());
  }

  std::string MatchNameCase(const std::string& path, std::size_t asOnDisk, FileFacts* last) override {
    if (last) *last = FileFacts{.failure = FileFailure::FileNotFound};
    if (path.empty() || path[0] != '/') return path;
    std::string out = "/";
    std::size_t i = 1;
    // The current directory's own components need no look: the system just
    // named them.
    if (asOnDisk > 1 && asOnDisk + 1 < path.size() && path[asOnDisk] == '/') {
      out = path.substr(0, asOnDisk);
      i = asOnDisk + 1;
    }
    while (i < path.size()) {
      std::size_t slash = path.find('/', i);
      std::size_t end = slash == std::string::npos ? path.size() : slash;
      std::string component = path.substr(i, end - i);
      std::string here = out == "/" ? out : out + "/";
      if (!component.empty()) {
        // Under the locked directory, from its descriptor.
        const bool inBase = baseHandle_ >= 0 && here.size() == base_.size() + 1 && here.starts_with(base_);
        NameEntry entry =
            inBase ? ResolveName(baseHandle_, "", component) : ResolveName(AT_FDCWD, here, component);
        if (!entry.found()) {
          if (last && entry.error) last->failure = Map(entry.error, Op::Name, path);
          return here + path.substr(i);
        }
        component = entry.name;
        if (last && slash == std::string::npos) *last = FactsOf(entry.facts);
      }
      out = here + component;
      if (slash == std::string::npos) break;
      i = slash + 1;
      if (i == path.size()) out += '/';
    }
    return out;
  }

  FileFacts Stat(const std::string& path, bool followLinks) override {
    struct stat st;
    At at = In(path);
    long rc = Retry([&] { return ::fstatat(at.dir, at.name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW); });
    if (rc != 0) {
      FileFacts f;
      f.failure = Map(errno, Op::Name, path);
      return f;
    }
    return FactsOf(st);
  }

  FileFailure SetPermissions(FileHandle handle, unsigned bits) override {
    if (Retry([&] { return ::fchmod(handle, static_cast<mode_t>(bits & 07777)); }) == 0)
      return FileFailure::None;
    return Map(errno, Op::Other);
  }

  FileFailure SetOwner(FileHandle handle, std::uint32_t owner, std::uint32_t group) override {
    if (Retry([&] { return ::fchown(handle, owner, group); }) == 0) return FileFailure::None;
    return Map(errno, Op::Other);
  }

  FileFailure SyncData(FileHandle handle) override {
    if (Retry([&] { return ::fdatasync(handle); }) == 0) return FileFailure::None;
    return Map(errno, Op::Sync);
  }

  OpenResult OpenHeld(const std::string& path) override {
    // Non-blocking only for the open, so that a FIFO in its place is refused
    // rather than waited on.
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fd = OpenRetrying(In(path), kFlags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
      fd = OpenRetrying(In(path), kFlags | O_CREAT | O_EXCL, 0666);
      made = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = OpenRetrying(In(path), kFlags);
      if (fd < 0) return {-1, Map(errno, Op::HeldCreate, path)};
    }
    if (fd < 0) return {-1, Map(errno, Op::HeldOpen, path)};
    struct stat st;
    if (Retry([&] { return ::fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return {-1, FileFailure::AccessDenied};
    }
    // Made read and write for its owner, and written by nobody else whatever
    // the umask: a file others may write is not held on a later run.
    const mode_t mode = (st.st_mode & 07755) | 0600;
    if (made && mode != (st.st_mode & 07777)) Retry([&] { return ::fchmod(fd, mode); });
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {fd, FileFailure::None};
  }

  OpenResult CreateNew(const std::string& path, unsigned mode) override {
    constexpr int kFlags = O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fd = OpenUnlessStopped(In(path), kFlags, static_cast<mode_t>(mode & 0777));
    if (fd < 0) return {-1, Map(errno, Op::Create, path)};
    return {fd, FileFailure::None};
  }

  FileFailure SyncDataTogether(const std::vector<FileHandle>& handles) override {
    if (ring_.Ready()) {
      int error = ring_.SyncAll(handles);
      if (error == 0) return FileFailure::None;
      if (error > 0) return Map(error, Op::Sync);
    }
    // No ring: one after the other.
    for (FileHandle handle : handles)
      if (FileFailure f = SyncData(handle); f != FileFailure::None) return f;
    return FileFailure::None;
  }

  FileFailure SyncFileSystem(FileHandle handle) override {
    if (Retry([&] { return ::syncfs(handle); }) == 0) return FileFailure::None;
    return Map(errno, Op::Write);
  }

  std::uint64_t UnsyncedBytes() override {
    // "Dirty:" and "Writeback:" of /proc/meminfo, in kB.
    int fd = OpenRetrying("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UINT64_MAX;
    char text[4096];
    ssize_t n = Retry([&] { return ::read(fd, text, sizeof text - 1); });
    ::close(fd);
    if (n <= 0) return UINT64_MAX;
    std::string_view all(text, static_cast<std::size_t>(n));
    std::uint64_t total = 0;
    for (std::string_view key : {"\nDirty:", "\nWriteback:"}) {
      std::size_t at = all.find(key);
      if (at == std::string_view::npos) return UINT64_MAX;
      total += std::strtoull(text + at + key.size(), nullptr, 10) * 1024;
    }
    return total;
  }

  FileFailure MakeDirectory(const std::string& path) override {
    const At at = In(path);
    if (Retry([&] { return ::mkdirat(at.dir, at.name, 0700); }) != 0) return Map(errno, Op::Create, path);
    // Whatever the umask took off, its owner must be able to use it; a file
    // system without modes may refuse to be told. The set-group bit that a
    // setgid directory passes on stays, so that files made in it get the
    // group they would get beside it.
    // (A change of mode by someone outside the group would drop the bit: only
    // when the umask took something.)
    struct stat st;
    if (Retry([&] { return ::fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
        (st.st_mode & 0700) != 0700)
      Retry([&] { return ::fchmodat(at.dir, at.name, 0700 | (st.st_mode & S_ISGID), 0); });
    return FileFailure::None;
  }

  FileFailure RemoveDirectory(const std::string& path) override {
    const At at = In(path);
    if (Retry([&] { return ::unlinkat(at.dir, at.name, AT_REMOVEDIR); }) == 0) return FileFailure::None;
    return Map(errno, Op::Name, path);
  }

  FileFailure RemoveName(const std::string& path) override {
    const At at = In(path);
    if (Retry([&] { return ::unlinkat(at.dir, at.name, 0); }) == 0) return FileFailure::None;
    return Map(errno, Op::Name, path);
  }

  FileFailure LinkName(const std::string& from, const std::string& to) override {
    const At a = In(from), b = In(to);
    if (Retry([&] { return ::linkat(a.dir, a.name, b.dir, b.name, 0); }) == 0) return FileFailure::None;
    return Map(errno, Op::Link, to);
  }

  FileFailure MoveNoReplace(const std::string& from, const std::string& to) override {
    const At a = In(from), b = In(to);
    if (Retry([&] { return ::syscall(SYS_renameat2, a.dir, a.name, b.dir, b.name, RENAME_NOREPLACE); }) == 0)
      return FileFailure::None;
    if (errno != EINVAL && errno != ENOSYS) return Map(errno, Op::Name, to);
    // A file system that cannot refuse in the same step (FUSE ones): a
    // further name and the old one removed, else a look and a plain move.
    if (FileFailure f = LinkName(from, to); f != FileFailure::NotSupported) {
      if (f == FileFailure::None && Retry([&] { return ::unlinkat(a.dir, a.name, 0); }) != 0)
        return Map(errno, Op::Name, from);
      return f;
    }
    struct stat st;
    if (Retry([&] { return ::fstatat(b.dir, b.name, &st, AT_SYMLINK_NOFOLLOW); }) == 0)
      return FileFailure::AlreadyExists;
    return Replace(from, to);
  }

  FileFailure ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    const At at = In(path);
    if (ForEachEntry(at.dir, at.name, [&](const char* name, unsigned char) { names.emplace_back(name); }))
      return FileFailure::None;
    return Map(errno, Op::Name, path);
  }

  bool KeepsNamesInOrder(const std::string& path) override {
    struct statfs fs;
    if (Retry([&] { return ::statfs(path.c_str(), &fs); }) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x58465342:
        return true;  // xfs: always a log
      case 0x01021994:
        return true;  // tmpfs: nothing reaches a disk
      case 0xEF53:
        break;  // ext2, 3 and 4: a journal or none
      default:
        return false;
    }
    // A journal of ext4 shows as /proc/fs/jbd2/<device>-<inode>.
    struct stat st;
    if (Retry([&] { return ::stat(path.c_str(), &st); }) != 0) return false;
    char link[PATH_MAX];
    std::string dev =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    ssize_t n = ::readlink(dev.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    std::string target(link, static_cast<std::size_t>(n));
    std::string prefix = target.substr(target.rfind('/') + 1) + "-";
    bool journal = false;
    if (DIR* dir = ::opendir("/proc/fs/jbd2")) {
      while (const dirent* entry = ::readdir(dir))
        if (std::string_view(entry->d_name).starts_with(prefix)) journal = true;
      ::closedir(dir);
    }
    return journal;
  }

  bool KeepsUnixFacts(const std::string& path) override {
    struct statfs fs;
    if (Retry([&] { return ::statfs(path.c_str(), &fs); }) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x65735546:  // FUSE (exfat-fuse, ntfs-3g and the like)
      case 0x4d44:      // FAT
      case 0x2011BAB0:  // exFAT
      case 0x7366746e:  // NTFS
        return false;
      default:
        return true;
    }
  }

  std::uint32_t EffectiveUser() override { return ::geteuid(); }

  bool GroupIsOwnAlone(std::uint32_t group) override {
    if (group != ::getegid()) return false;
    std::vector<char> userBuffer(16384), groupBuffer(65536);
    passwd user{}, *u = nullptr;
    struct group entry = {}, *g = nullptr;
    if (::getpwuid_r(::geteuid(), &user, userBuffer.data(), userBuffer.size(), &u) != 0 || !u) return false;
    if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &g) != 0 || !g) return false;
    if (std::strcmp(g->gr_name, u->pw_name) != 0) return false;
    for (char** member = g->gr_mem; *member; ++member)
      if (std::strcmp(*member, u->pw_name) != 0) return false;
    return true;
  }

  FileFailure Exchange(const std::string& a, const std::string& b) override {
    const At x = In(a), y = In(b);
    if (Retry([&] { return ::syscall(SYS_renameat2, x.dir, x.name, y.dir, y.name, RENAME_EXCHANGE); }) == 0)
      return FileFailure::None;
    return Map(errno, Op::Exchange, b);
  }

  FileFailure Replace(const std::string& from, const std::string& to) override {
    const At a = In(from), b = In(to);
    if (Retry([&] { return ::renameat(a.dir, a.name, b.dir, b.name); }) == 0) return FileFailure::None;
    return Map(errno, Op::Name, to);
  }

  FileFailure SyncDirectory(const std::string& path) override {
    int fd = OpenRetrying(In(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Map(errno, Op::Name, path);
    FileFailure f = SyncDirectoryHandle(fd);
    ::close(fd);
    return f;
  }

  FileFailure SyncDirectoryHandle(FileHandle directory) override {
    if (Retry([&] { return ::fsync(directory); }) == 0) return FileFailure::None;
    return Map(errno, Op::Sync);
  }

  FileFailure HoldAgainstWriters(FileHandle handle) override {
    if (Retry([&] { return ::fcntl(handle, F_SETLEASE, F_RDLCK); }) == 0) {
      NoteHeld(handle, true);
      return FileFailure::None;
    }
    return Map(errno, Op::Lease);
  }

  bool WriterWaiting(FileHandle handle) override {
    // While a break is under way the lease reads as the type it is going to.
    return Retry([&] { return ::fcntl(handle, F_GETLEASE); }) != F_RDLCK;
  }

  void EndHold(FileHandle handle) override {
    Retry([&] { return ::fcntl(handle, F_SETLEASE, F_UNLCK); });
    NoteHeld(handle, false);
  }

  int SpareHandles() override {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t cap = 1 << 20;
    int most = static_cast<int>(limit.rlim_cur < cap ? limit.rlim_cur : cap);
    int open = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++open;
      ::closedir(dir);
      --open;  // the listing's own
    } else {
      for (int fd = 0; fd < most && fd < 65536; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0) ++open;
    }
    return most > open ? most - open : 0;
  }

  FileFailure ListAttributes(FileHandle handle, std::vector<std::string>& names) override {
    names.clear();
    std::vector<char> list;
    if (ReadSized([&](char* at, std::size_t size) { return ::flistxattr(handle, at, size); }, list) < 0)
      return AttributeFailure(errno);
    // Each name ends in a NUL byte.
    for (std::size_t i = 0; i < list.size();) {
      std::size_t length = ::strnlen(list.data() + i, list.size() - i);
      names.emplace_back(list.data() + i, length);
      i += length + 1;
    }
    return FileFailure::None;
  }

  FileFailure GetAttribute(FileHandle handle, const std::string& name, std::string& value) override {
    std::vector<char> bytes;
    if (ReadSized([&](char* at, std::size_t size) { return ::fgetxattr(handle, name.c_str(), at, size); },
                  bytes) < 0)
      return AttributeFailure(errno);
    value.assign(bytes.begin(), bytes.end());
    return FileFailure::None;
  }

  FileFailure SetAttribute(FileHandle handle, const std::string& name, const std::string& value) override {
    if (Retry([&] { return ::fsetxattr(handle, name.c_str(), value.data(), value.size(), 0); }) == 0)
      return FileFailure::None;
    return AttributeFailure(errno);
  }

  FileFailure RemoveAttribute(FileHandle handle, const std::string& name) override {
    if (Retry([&] { return ::fremovexattr(handle, name.c_str()); }) == 0) return FileFailure::None;
    return AttributeFailure(errno);
  }

  bool WriterAnnounced(FileHandle handle) override {
    return (gBreaksHandled == 0 || gLeaseBreak != 0) && WriterWaiting(handle);
  }

  TransferResult CopyRange(FileHandle from, std::int64_t fromOffset, FileHandle to, std::int64_t toOffset,
                           std::size_t size) override {
    if (CopiedFasterByTransfers(to)) return CopyByTransfers(from, fromOffset, to, toOffset, size);
    TransferResult r;
    loff_t in = fromOffset, out = toOffset;
    while (r.count < size) {
      ssize_t n = ::copy_file_range(from, &in, to, &out, size - r.count, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.failure = Map(errno, r.count == 0 ? Op::CopyStart : Op::Write);
        break;
      }
      if (n == 0) break;
      r.count += static_cast<std::size_t>(n);
    }
    return r;
  }

  // Here the in-kernel copy can share no blocks (the tag shifts every
  // offset): it splices through memory in 64 KiB pieces and leaves all
  // write-back to the final flush, and reads and writes of our own measured
  // markedly faster. Elsewhere (a server-side copy over the network, say)
  // the system copies. Asked at each call: one fstatfs a chunk.
  static bool CopiedFasterByTransfers(FileHandle to) {
    struct statfs fs;
    if (Retry([&] { return ::fstatfs(to, &fs); }) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53:      // ext2, 3 and 4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
      case 0x01021994:  // tmpfs
      case 0x794C7630:  // overlayfs, over one of these
        return true;
      default:
        return false;
    }
  }

  TransferResult CopyByTransfers(FileHandle from, std::int64_t fromOffset, FileHandle to,
                                 std::int64_t toOffset, std::size_t size) {
    // Writes of 1 MiB made the copies on ext4 erratic, at times twice as
    // slow; 128 KiB ones measured steady and no slower anywhere.
    constexpr std::size_t kTransfer = 128 << 10;
    // Write-back of the copy starts as each such stretch is complete, while
    // the rest is copied, so the final flush finds little left.
    constexpr std::int64_t kWriteBack = 16 << 20;
    copyBuffer_.resize(kTransfer);
    TransferResult r;
    while (r.count < size) {
      ssize_t n = ::pread(from, copyBuffer_.data(), std::min(kTransfer, size - r.count),
                          fromOffset + static_cast<std::int64_t>(r.count));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.failure = Map(errno, Op::Other);
        break;
      }
      if (n == 0) break;
      std::size_t stored = 0;
      while (stored < static_cast<std::size_t>(n)) {
        ssize_t w = ::pwrite(to, copyBuffer_.data() + stored, static_cast<std::size_t>(n) - stored,
                             toOffset + static_cast<std::int64_t>(r.count + stored));
        if (w < 0 && errno == EINTR) continue;
        // Nothing stored and no reason given: a full device, as WriteAll has it.
        if (w <= 0) {
          r.count += stored;
          r.failure = Map(w < 0 ? errno : ENOSPC, Op::Write);
          return r;
        }
        stored += static_cast<std::size_t>(w);
      }
      r.count += stored;
    }
    const std::int64_t begin = toOffset / kWriteBack * kWriteBack;
    const std::int64_t end = (toOffset + static_cast<std::int64_t>(r.count)) / kWriteBack * kWriteBack;
    // Only a hint: the flush that follows reports what failed.
    if (end > begin) ::sync_file_range(to, begin, end - begin, SYNC_FILE_RANGE_WRITE);
    return r;
  }

  OpenResult LockDirectory(const std::string& path, bool wait) override {
    int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {-1, Map(errno, Op::Name, path)};
    // One call, not Retry: a stop signal must be able to end the wait.
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
      if (path.size() > 1 && path[0] == '/') {
        baseHandle_ = fd;
        base_ = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
      }
      return {fd, FileFailure::None};
    }
    int error = errno;
    ::close(fd);
    return {-1, Map(error, Op::Lock)};
  }

  FileHandle StandardInput() override {
    // Shared with whoever handed it over, so it stays as it is (blocking);
    // a read of a pipe or terminal there waits for data first all the same.
    struct stat st;
    if (Retry([&] { return ::fstat(0, &st); }) == 0) NoteWaits(0, !S_ISREG(st.st_mode));
    return 0;
  }
  FileHandle StandardOutput() override { return 1; }
  FileHandle StandardError() override { return 2; }

 private:
  // Handles whose reads wait for data (FIFOs, terminals, other devices),
  // so that a stop signal can end the wait.
  void NoteWaits(FileHandle handle, bool waits) {
    if (handle < 0) return;
    auto at = static_cast<std::size_t>(handle);
    if (at >= waits_.size()) {
      if (!waits) return;
      waits_.resize(at + 1);
    }
    waits_[at] = waits;
  }
  bool Waits(FileHandle handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < waits_.size() &&
           waits_[static_cast<std::size_t>(handle)];
  }

  std::vector<bool> waits_;
  FlushRing ring_;
  // The one buffer of CopyByTransfers, kept for the run.
  std::vector<char> copyBuffer_;
};

}  // namespace

FileSystem* LinuxFileSystem() {
  static LinuxFileSystemImpl files;
  return &files;
}

}  // namespace fz
