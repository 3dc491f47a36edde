// fzcmd internals: finding files the way the run-time's channels do (exact
// name first, else the entry that matches ignoring ASCII case), and the
// file sets that patterns select.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fzcmd {

// An open directory, or the caller's base directory (not closed).
class Directory {
 public:
  Directory() = default;
  Directory(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

struct PathParts {
  std::string_view directory;  // up to and including the last separator; may be empty
  std::string_view last;       // the last component; may be empty
};
PathParts SplitPath(std::string_view path);

// Opens the directory part of a path ("\" and "/" both separate); nothing
// (errno set) when it does not lead to a directory.
std::optional<Directory> OpenDirectoryPart(int base, std::string_view directory);

// The regular files of `dir` that `pattern` selects (MatchesPattern), sorted
// by bytes: no directories, devices or symbolic links, no name holding a
// line break, and names beginning with "." only when the pattern does.
// Answered from the index the commands share (dir_index.h). When the
// directory cannot be read, `readError` (if given) gets the errno.
std::vector<std::string> SelectFiles(int dir, std::string_view pattern, int* readError = nullptr);

// The one regular file that a name without wildcards means: the entry of
// exactly that name when there is one, else the first in byte order that
// matches ignoring case; nothing when that entry is no regular file.
std::optional<std::string> FindFile(int dir, std::string_view name);

// The entry a new or existing output file goes by: an entry of exactly this
// name, else a regular file that matches ignoring case, else the name itself.
std::string OutputName(int dir, std::string_view name);

}  // namespace fzcmd
