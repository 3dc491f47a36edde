// What a wildcard pattern matches, and the names that are never listed nor
// found: the rules the directory index and the name look-ups share.
#pragma once

#include <string_view>

namespace fzcmd {

// "*" any run of bytes, "?" one byte, ASCII case ignored; a pattern ending in
// ".*" also matches a name without a dot (so "*.*" matches every name).
bool MatchesPattern(std::string_view pattern, std::string_view name);

// A name holding a byte below 32 is neither listed nor found.
bool HasControlByte(std::string_view name);

}  // namespace fzcmd
