// Test support: the mode word that OpenChannel takes, made from its parts.
#pragma once

#include <cstdint>

#include "runtime/channels.h"

namespace fz {

// Low byte the OpenMode, high byte the access (low four bits) and sharing
// (high four bits) requests.
constexpr std::uint16_t ModeWord(OpenMode mode, unsigned access = 0, unsigned sharing = 0) {
  return static_cast<std::uint16_t>(mode | (access & 0xF) << 8 | (sharing & 0xF) << 12);
}

}  // namespace fz
