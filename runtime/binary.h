// Binary transfer: raw bytes between text values and Binary channels, unbuffered.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fz {

// Position counted from 1; a file of any size is reached.
void WriteBytes(std::int16_t number, std::int64_t position, const Text& bytes);
void WriteBytes(std::int16_t number, const Text& bytes);
Text ReadBytes(std::int16_t count, std::int16_t number);
// The next transfer without a position starts at this one (from 1).
void SetBinaryPosition(std::int16_t number, std::int64_t position);

}  // namespace fz
