// What a name means in a directory: the one rule that the channels, the
// interpreter's commands and the tagging all ask.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace fz {

enum class EntryKind : std::uint8_t { Missing, Regular, Directory, CharDevice, SymbolicLink, Other };

// An entry as the directory holds it; symbolic links are not followed.
struct NameEntry {
  std::string name;  // as spelt on disk; the name as asked when missing
  EntryKind kind = EntryKind::Missing;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  int error = 0;           // errno when the look-up failed for another reason than a missing entry
  struct stat facts = {};  // the look's own, when found
  bool found() const { return kind != EntryKind::Missing; }
};

// The entry of exactly `name` when there is one, else the first in byte order
// that equals it ignoring ASCII case. `name` is one component; the directory
// is `prefix` ("" or ending in "/") taken from the descriptor `at` (AT_FDCWD
// for the current directory). An exact hit costs one look-up, never a scan.
NameEntry ResolveName(int at, const std::string& prefix, std::string_view name);

}  // namespace fz
