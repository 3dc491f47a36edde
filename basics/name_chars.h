// The bytes that the name rules single out: directory separators and wildcards.
#pragma once

#include <algorithm>
#include <string_view>

namespace fz {

// Either slash separates the parts of a name, as the programs' users write them.
constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "*" stands for any run of bytes and "?" for one byte in a pattern.
constexpr bool IsWildcard(char c) { return c == '*' || c == '?'; }

constexpr bool HasSeparator(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsSeparator);
}

constexpr bool HasWildcard(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsWildcard);
}

}  // namespace fz
