// The PC code page: what the terminal is sent to show one cell's byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace fz {

// The byte's picture as UTF-8 when `utf8`, else the byte itself if it is
// printable ASCII and '?' if not.
std::string_view Glyph(std::uint8_t byte, bool utf8);

}  // namespace fz
