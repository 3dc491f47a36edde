// Reading /proc while other processes come and go.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fz::testing {

// A file of /proc, empty when its process is gone meanwhile (reading it then
// fails with ESRCH, which the stream library turns into an exception).
inline std::string ProcFile(const std::filesystem::path& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

}  // namespace fz::testing
