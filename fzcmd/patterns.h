// What a wildcard pattern matches, and the names that are never listed nor
// found: the rules the directory index and the name look-ups share.
#pragma once

#include <string_view>

namespace fzcmd {

// "*" any run of bytes, "?" one byte, ASCII case ignored; a pattern ending in
// ".*" also matches a name without a dot (so "*.*" matches every name).
bool MatchesPattern(std::string_view pattern, std::string_view name);

// A name holding a CR or LF byte cannot stand on a line of a listing: it is
// neither listed (DIR names it in a message instead) nor found.
bool HasLineBreak(std::string_view name);

}  // namespace fzcmd
