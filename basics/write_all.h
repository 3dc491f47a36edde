// Writing a whole buffer to a descriptor: the one loop that every writer here uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace fz {

struct WriteOutcome {
  std::size_t written = 0;  // bytes stored: all of them unless `error` is set
  int error = 0;            // errno of the write that ended it, else 0
};

// Calls write(2) until every byte is stored. After a short or interrupted
// (EINTR) write the rest follows, a stop signal notwithstanding, so that no
// report reaches its reader in part. Any other failure ends it, EAGAIN too
// (a non-blocking descriptor is its owner's to wait for); so does a write
// that stores nothing, as a full device (ENOSPC), which asking again would
// not change. Async-signal-safe (no allocation, no lock): the terminal's
// restore runs it in a fatal-signal handler.
WriteOutcome WriteAll(int fd, const void* data, std::size_t size);

inline WriteOutcome WriteAll(int fd, std::string_view bytes) {
  return WriteAll(fd, bytes.data(), bytes.size());
}

}  // namespace fz
