// Text lines on channels, and the end-of-file test.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fz {

void WriteLine(std::int16_t number, const Text& text);
Text ReadLine(std::int16_t number);
// -1 at the end of the channel's data, else 0.
std::int16_t AtEndOfFile(std::int16_t number);

}  // namespace fz
