// Reading a directory: opening it, and its entries without "." and "..".
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "basics/retry.h"

namespace fz {

// `path` taken from the descriptor `at` (AT_FDCWD for the current
// directory), opened as a directory: -1 and errno when it leads to none.
inline int OpenDirectoryAt(int at, const char* path) {
  return static_cast<int>(Retry([&] { return openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// Calls visit(name, type) for every entry of the directory `path` taken
// from `at`, with its name and its dirent type (DT_UNKNOWN where the file
// system does not tell); false (errno set) when the directory cannot be
// read, also part-way through.
template <typename Visit>
bool ForEachEntry(int at, const char* path, Visit visit) {
  int fd = OpenDirectoryAt(at, path);
  if (fd < 0) return false;
  DIR* stream = fdopendir(fd);
  if (!stream) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(entry->d_name, entry->d_type);
  }
  int error = errno;
  closedir(stream);
  errno = error;
  return error == 0;
}

}  // namespace fz
