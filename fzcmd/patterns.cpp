#include "fzcmd/patterns.h"

#include <algorithm>

#include "basics/ascii_case.h"

namespace fzcmd {

namespace {

bool Glob(std::string_view pattern, std::string_view name) {
  // Greedy with one back-track point: linear in practice, never exponential.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fz::SameIgnoringAsciiCase(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The latest "*" takes one byte more: "*ab" on "aab" fails at offset 1, then matches from
      // there.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool HasLineBreak(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; });
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (Glob(pattern, name)) return true;
  // "read.*" is retried as "read" and so matches "READ"; a name with a dot gets no second try.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

}  // namespace fzcmd
