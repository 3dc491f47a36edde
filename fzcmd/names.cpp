#include "fzcmd/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "basics/directory_entries.h"
#include "basics/name_chars.h"
#include "basics/name_resolver.h"
#include "fzcmd/dir_index.h"
#include "fzcmd/patterns.h"

namespace fzcmd {

namespace {

using fz::EntryKind;
using fz::IsSeparator;
using fz::NameEntry;
using fz::OpenDirectoryAt;
using fz::ResolveName;

}  // namespace

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
  other.owned_ = false;
}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (owned_) close(fd_);
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.owned_ = false;
  }
  return *this;
}

Directory::~Directory() {
  if (owned_) close(fd_);
}

PathParts SplitPath(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return {path.substr(0, i), path.substr(i)};
}

std::optional<Directory> OpenDirectoryPart(int base, std::string_view directory) {
  if (directory.empty()) return Directory(base, false);
  Directory current(base, false);
  std::size_t i = 0;
  if (IsSeparator(directory[0])) {
    int fd = OpenDirectoryAt(AT_FDCWD, "/");
    if (fd < 0) return std::nullopt;
    current = Directory(fd, true);
  }
  while (i < directory.size()) {
    while (i < directory.size() && IsSeparator(directory[i])) ++i;
    std::size_t start = i;
    while (i < directory.size() && !IsSeparator(directory[i])) ++i;
    std::string_view component = directory.substr(start, i - start);
    if (component.empty()) break;
    // A directory part means the entry the name rule finds, whatever it is;
    // the open then tells whether it leads to a directory.
    NameEntry entry = ResolveName(current.fd(), "", component);
    if (!entry.found()) {
      errno = entry.error ? entry.error : ENOENT;
      return std::nullopt;
    }
    int fd = OpenDirectoryAt(current.fd(), entry.name.c_str());
    if (fd < 0) return std::nullopt;
    current = Directory(fd, true);
  }
  return current;
}

std::vector<std::string> SelectFiles(int dir, std::string_view pattern, int* readError) {
  return SharedIndex(dir, readError).Select(dir, pattern);
}

std::optional<std::string> FindFile(int dir, std::string_view name) {
  // The name means one entry, as channels take it, whatever that entry is;
  // when it is no file, a file of another spelling must not stand in for it.
  NameEntry entry = ResolveName(dir, "", name);
  if (entry.kind != EntryKind::Regular) return std::nullopt;
  if (HasLineBreak(entry.name)) return std::nullopt;
  return entry.name;
}

std::string OutputName(int dir, std::string_view name) {
  if (auto file = FindFile(dir, name)) return *file;
  return std::string(name);
}

}  // namespace fzcmd
