// An index of one directory's entries, read once and asked many times: a
// list of many names over a large directory costs one read, not one a line.
//
// The answers are those a fresh read would give. Before every question the
// directory is looked at (identity, size, modification and change times);
// any difference means a new read. A read is kept for later questions only
// when the directory's times lie at least one clock tick (and the file
// system's time step) before the read began, so that any later change,
// even one in the same tick, leaves a different time behind; and only on a
// file system whose times come from this machine's clock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fzcmd {

class DirIndex {
 public:
  // Reads the directory `dir` (a descriptor, or AT_FDCWD); false, and an
  // empty index, when it cannot be read (errno says why, 0 for a name too
  // long to index).
  bool Read(int dir);
  // Whether the last read still answers for `dir` as a fresh one would.
  bool Current(int dir) const;
  void Clear();

  // The regular files that `pattern` selects, as DIR lists them: sorted by
  // bytes, none holding a line break, names beginning with "." only when
  // the pattern does. A name without wildcards is a look-up of its folded
  // spelling; a wildcard a match over the entries.
  std::vector<std::string> Select(int dir, std::string_view pattern);
  // The same names, each handed to `take` in that order as it is found, so
  // that a listing of many needs no room for all of them; `take` returns
  // false to stop. The names it selects but cannot list (a line break in
  // them) go to `unlistable`, when given.
  void Visit(int dir, std::string_view pattern, const std::function<bool(std::string_view)>& take,
             const std::function<void(std::string_view)>& unlistable = {});

  std::size_t size() const { return entries_.size(); }
  // What the index holds besides the names' own bytes.
  std::size_t OverheadBytes() const;

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;
  };
  // offset into names_ (40 bits), length (16), dirent type (8)
  using Entry = std::uint64_t;

  std::string_view NameOf(Entry entry) const;
  bool IsRegular(int dir, std::size_t i);
  void MakeSlots();
  std::uint32_t Slot(std::uint64_t hash) const {
    return static_cast<std::uint32_t>(hash & (slots_.size() - 1));
  }

  std::vector<char> names_;     // each name followed by a byte 0
  std::vector<Entry> entries_;  // in byte order of their names
  // Hashed on the folded name: entry + 1, 0 when free. Made at the first
  // look-up of a name: a listing of patterns only needs none.
  std::vector<std::uint32_t> slots_;
  Stamp stamp_;
  bool kept_ = false;
};

// The index that the commands of this process share, for the directory `dir`:
// read again when it is another directory or has changed. A read that
// fails gives `readError` (if given) the errno.
DirIndex& SharedIndex(int dir, int* readError = nullptr);
// The commands' own changes are not left to the times to show.
void ForgetSharedIndex();
// How often the shared index has read a directory.
std::uint64_t SharedIndexReads();

}  // namespace fzcmd
