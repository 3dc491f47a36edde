// File channels: the state behind each open file number, and how files are
// opened, flushed and closed.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/text.h"

namespace fz {

enum OpenMode : std::uint8_t {
  Input = 1,
  Output = 2,
  Random = 4,
  Append = 8,
  Binary = 32,
};

struct Channel;

void OpenChannel(const Text& name, std::int16_t number, std::int16_t recordLength,
                 std::uint16_t modeWord);
void CloseChannel(std::initializer_list<std::int16_t> numbers);
void CloseAllChannels();
Channel* FindChannel(int number);

void ResetChannels();

}  // namespace fz
