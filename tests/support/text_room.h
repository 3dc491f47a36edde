// Test support: the room that all text values share, read and narrowed by
// tests (to reach "Out of string space"); defined beside the room.
#pragma once

#include <cstddef>

namespace fz {

// Bytes of text now held.
std::size_t TextRoomInUse();
// Narrows (or widens) the room.
void SetTextRoomCapacity(std::size_t bytes);

}  // namespace fz
