/*
 * Repeats write(2) from the first byte not yet stored until the buffer is out or a call fails, and
 * reports the count reached either way.
 */
#include "basics/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace fz {

WriteOutcome WriteAll(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  WriteOutcome outcome;
  while (outcome.written < size) {
    ssize_t n = ::write(fd, at + outcome.written, size - outcome.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      break;
    }
    if (n == 0) {
      outcome.error = ENOSPC;
      break;
    }
    outcome.written += static_cast<std::size_t>(n);
  }
  return outcome;
}

}  // namespace fz
