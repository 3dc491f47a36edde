#include "basics/name_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "basics/ascii_case.h"
#include "basics/directory_entries.h"
#include "basics/retry.h"

namespace fz {

namespace {

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISCHR(mode)) return EntryKind::CharDevice;
  if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
  return EntryKind::Other;
}

// errno of the look-up, 0 when `entry` was filled.
int Look(int at, const std::string& path, NameEntry& entry) {
  struct stat& st = entry.facts;
  if (Retry([&] { return fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  entry.kind = KindOf(st.st_mode);
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  return 0;
}

// Keeps the smallest match in strcmp order, so the order of readdir does not matter: asked for
// "a.txt", "A.TXT" wins over "A.txt".
std::optional<std::string> FirstIgnoringCase(int at, const std::string& prefix, std::string_view name) {
  std::optional<std::string> best;
  ForEachEntry(at, prefix.empty() ? "." : prefix.c_str(), [&](const char* entry, unsigned char) {
    if (!EqualIgnoringAsciiCase(entry, name)) return;
    if (!best || std::strcmp(entry, best->c_str()) < 0) best = entry;
  });
  return best;
}

}  // namespace

NameEntry ResolveName(int at, const std::string& prefix, std::string_view name) {
  NameEntry entry;
  entry.name = std::string(name);
  // A name the system would cut short at a byte 0 means nothing.
  if (name.empty() || name.find('\0') != std::string_view::npos) return entry;
  int error = Look(at, prefix + entry.name, entry);
  if (error == 0) return entry;
  // EACCES or ENOTDIR, say, goes back in `error` with the kind left at Missing, and no scan
  // follows.
  if (error != ENOENT) {
    entry.error = error;
    return entry;
  }
  if (name == "." || name == "..") return entry;
  std::optional<std::string> other = FirstIgnoringCase(at, prefix, name);
  if (!other) return entry;
  NameEntry found;
  found.name = *other;
  // Gone between the scan and the look: as good as missing.
  if (Look(at, prefix + found.name, found) != 0) return entry;
  return found;
}

}  // namespace fz
