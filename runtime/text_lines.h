// Text lines on channels, and the end-of-file test.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fz {

struct Channel;

// The text, then CR LF (CR alone on the screen device).
void WriteLine(std::int16_t number, const Text& text);
// Where a line read from a channel ends: at a CR (swallowing one LF after it),
// or also at an LF that no CR precedes (a list file written with LF ends).
enum class LineEnds : std::uint8_t { CarriageReturn, AlsoLineFeed };

// One line, without its CR and the LF that follows it. A zero byte is not
// part of the text; `zeroDropped`, when given, tells whether the line held one.
Text ReadLine(std::int16_t number, LineEnds ends = LineEnds::CarriageReturn, bool* zeroDropped = nullptr);
// -1 at the end of the channel's data, else 0.
std::int16_t AtEndOfFile(std::int16_t number);

// Input: the offset in the file of the next byte a read takes (past a
// Ctrl-Z that ended the data, the Ctrl-Z's own offset).
std::uint64_t InputOffset(std::int16_t number);

// The byte read of an Input channel, through its buffer: a byte, or
// kEndOfData once the data (or a Ctrl-Z) is met.
inline constexpr int kEndOfData = -1;
int ReadChannelByte(Channel& channel);

}  // namespace fz
