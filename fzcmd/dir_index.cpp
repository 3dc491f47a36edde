#include "fzcmd/dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "basics/ascii_case.h"
#include "basics/directory_entries.h"
#include "basics/name_chars.h"
#include "fzcmd/patterns.h"

namespace fzcmd {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

// File systems that stamp a directory with this machine's clock as it
// changes. A network file system's times come from the server's clock, a
// FUSE one's from whatever the daemon says: neither tells when a change
// would go unseen, so there every question reads afresh.
bool StampsWithLocalClock(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // zfs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x794C7630:  // overlayfs: changes land in its upper directory
    case 0x4D44:      // vfat
    case 0x2011BAB0:  // exfat
    case 0x7366746E:  // ntfs3
    case 0x482B:      // hfsplus
    case 0x15013346:  // udf
    case 0x9660:      // iso9660
    case 0x73717368:  // squashfs
    case 0xE0F5E1E2:  // erofs
      return true;
    default:
      return false;
  }
}

// The coarsest step a file system may round this time to: whole seconds
// (or FAT's two) when the nanoseconds are zero, else the largest power of
// ten that divides them.
std::int64_t TimeStep(const timespec& t) {
  if (t.tv_nsec == 0) return 2 * kSecond;
  std::int64_t step = 1;
  while (step < kSecond && t.tv_nsec % (step * 10) == 0) step *= 10;
  return step;
}

std::int64_t ClockTick() {
  static const std::int64_t tick = [] {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return kSecond / 100;
    return std::max<std::int64_t>(Nanoseconds(res), 1);
  }();
  return tick;
}

// A change made after `now` was taken stamps the directory with a time no
// earlier than `now` rounded down to the file system's step. Only when `t`
// lies a whole step (and a tick) before `now` is that time sure to differ.
bool Settled(const timespec& t, const timespec& now) {
  return Nanoseconds(t) + std::max(TimeStep(t), ClockTick()) <= Nanoseconds(now);
}

std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(fz::AsciiUpper(c));
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << 40) - 1;

}  // namespace

std::string_view DirIndex::NameOf(Entry entry) const {
  return {names_.data() + (entry >> 24), static_cast<std::size_t>((entry >> 8) & 0xFFFF)};
}

void DirIndex::Clear() {
  std::vector<char>().swap(names_);
  std::vector<Entry>().swap(entries_);
  std::vector<std::uint32_t>().swap(slots_);
  stamp_ = {};
  kept_ = false;
}

namespace {
// A read that failed: errno stays the system's reason.
bool Failed(int fd) {
  int error = errno;
  close(fd);
  errno = error;
  return false;
}
}  // namespace

bool DirIndex::Read(int dir) {
  Clear();
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  int fd = fz::OpenDirectoryAt(dir, ".");
  if (fd < 0) return false;
  struct stat st;
  struct statfs fs;
  if (fstat(fd, &st) != 0) return Failed(fd);
  const bool localClock = fstatfs(fd, &fs) == 0 && StampsWithLocalClock(fs.f_type);
  DIR* stream = fdopendir(fd);
  if (!stream) return Failed(fd);
  bool whole = true;
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (!entry) {
      error = errno;
      whole = error == 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::uint64_t offset = names_.size();
    if (offset + name.size() > kMaxOffset || name.size() > 0xFFFF) {
      whole = false;
      continue;
    }
    names_.insert(names_.end(), name.begin(), name.end());
    names_.push_back('\0');
    entries_.push_back(offset << 24 | std::uint64_t{name.size()} << 8 | entry->d_type);
  }
  closedir(stream);
  names_.shrink_to_fit();
  entries_.shrink_to_fit();
  std::sort(entries_.begin(), entries_.end(), [this](Entry a, Entry b) { return NameOf(a) < NameOf(b); });

  stamp_ = {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  kept_ = whole && localClock && Settled(st.st_mtim, now) && Settled(st.st_ctim, now);
  errno = error;
  return whole;
}

bool DirIndex::Current(int dir) const {
  if (!kept_) return false;
  struct stat st;
  if (fstatat(dir, ".", &st, 0) != 0) return false;
  return st.st_dev == stamp_.device && st.st_ino == stamp_.inode && st.st_size == stamp_.size &&
         Nanoseconds(st.st_mtim) == stamp_.modified && Nanoseconds(st.st_ctim) == stamp_.changed;
}

void DirIndex::MakeSlots() {
  std::size_t slots = 8;
  while (slots < 2 * entries_.size()) slots *= 2;
  slots_.assign(slots, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::uint32_t s = Slot(FoldedHash(NameOf(entries_[i])));
    while (slots_[s] != 0) s = (s + 1) & (slots - 1);
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

// The entry's kind where readdir did not tell it, asked once: an entry cannot
// change kind while the directory stays as it was.
bool DirIndex::IsRegular(int dir, std::size_t i) {
  unsigned char type = entries_[i] & 0xFF;
  if (type != DT_UNKNOWN) return type == DT_REG;
  std::string name(NameOf(entries_[i]));
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entries_[i] = (entries_[i] & ~Entry{0xFF}) | IFTODT(st.st_mode);
  return S_ISREG(st.st_mode);
}

void DirIndex::Visit(int dir, std::string_view pattern, const std::function<bool(std::string_view)>& take,
                     const std::function<void(std::string_view)>& unlistable) {
  const bool dotNames = !pattern.empty() && pattern[0] == '.';
  auto listed = [&](std::size_t i) {
    std::string_view name = NameOf(entries_[i]);
    if (name[0] == '.' && !dotNames) return false;
    if (!IsRegular(dir, i)) return false;
    if (!HasLineBreak(name)) return true;
    if (unlistable) unlistable(name);
    return false;
  };
  if (fz::HasWildcard(pattern)) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (MatchesPattern(pattern, NameOf(entries_[i])) && listed(i) && !take(NameOf(entries_[i]))) return;
    return;
  }
  if (entries_.empty()) return;
  if (slots_.empty()) MakeSlots();
  // Every spelling that folds alike, then in byte order.
  std::vector<std::size_t> hits;
  for (std::uint32_t s = Slot(FoldedHash(pattern)); slots_[s] != 0; s = (s + 1) & (slots_.size() - 1)) {
    std::size_t i = slots_[s] - 1;
    if (fz::EqualIgnoringAsciiCase(NameOf(entries_[i]), pattern) && listed(i)) hits.push_back(i);
  }
  std::sort(hits.begin(), hits.end());
  for (std::size_t i : hits)
    if (!take(NameOf(entries_[i]))) return;
}

std::vector<std::string> DirIndex::Select(int dir, std::string_view pattern) {
  std::vector<std::string> names;
  Visit(dir, pattern, [&](std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  return names;
}

std::size_t DirIndex::OverheadBytes() const {
  return sizeof(*this) + entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(std::uint32_t) +
         (names_.capacity() - (names_.size() - entries_.size()));
}

namespace {
DirIndex& Shared() {
  static DirIndex index;
  return index;
}
std::uint64_t gReads = 0;
}  // namespace

DirIndex& SharedIndex(int dir, int* readError) {
  DirIndex& index = Shared();
  if (!index.Current(dir)) {
    if (!index.Read(dir) && readError) *readError = errno;
    ++gReads;
  }
  return index;
}

void ForgetSharedIndex() { Shared().Clear(); }

std::uint64_t SharedIndexReads() { return gReads; }

}  // namespace fzcmd
