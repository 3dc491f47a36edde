// The record of what a block device was asked to do, in the order it was
// asked: writes (with their data), ranges zeroed or punched, and flushes.
// Written by fz_logfs, read by fz_crashlog.
#pragma once

#include <cstdint>

namespace powerloss {

enum class RecordKind : std::uint8_t { Write = 'W', Zero = 'Z', Flush = 'F' };

// Followed in the file by `length` bytes of data for a Write.
struct RecordHead {
  std::uint8_t kind;
  std::uint8_t pad[7];
  std::uint64_t offset;
  std::uint64_t length;
};
static_assert(sizeof(RecordHead) == 24);

}  // namespace powerloss
