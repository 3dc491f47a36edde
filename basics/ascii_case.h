// Letter case as names and command words see it here: a to z against A to Z,
// every other byte only itself.
#pragma once

#include <string_view>

namespace fz {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool SameIgnoringAsciiCase(char a, char b) { return AsciiUpper(a) == AsciiUpper(b); }

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameIgnoringAsciiCase(a[i], b[i])) return false;
  return true;
}

}  // namespace fz
