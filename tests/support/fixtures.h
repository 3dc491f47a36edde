// Test support: data that several tests share.
#pragma once

#include <cstdint>
#include <random>
#include <filesystem>
#include <string>
#include <string_view>

#include "tool/facts.h"

namespace fz::testing {

// The usage text as it reaches redirected standard output.
inline const std::string kUsageText = [] {
  std::string text;
  for (std::string_view line : kUsage) text += std::string(line) + "\r\n";
  return text;
}();

// A file's bytes once tagged.
inline std::string Tagged(std::string_view body) { return std::string(kTag) + std::string(body); }

// The line the tool shows under a file it leaves as it is.
inline std::string PassedOver(std::string_view why) { return std::string(kPassedOver) + std::string(why); }

// How many tags stand before `former` in `now`, or -1 when `now` is not
// `former` behind tags.
inline int TagsBefore(const std::string& now, const std::string& former) {
  if (now.size() < former.size() || (now.size() - former.size()) % kTag.size() != 0) return -1;
  std::size_t tags = (now.size() - former.size()) / kTag.size();
  for (std::size_t i = 0; i < tags; ++i)
    if (now.compare(i * kTag.size(), kTag.size(), kTag) != 0) return -1;
  if (now.compare(tags * kTag.size(), std::string::npos, former) != 0) return -1;
  return static_cast<int>(tags);
}

// Whether a run stopped part-way in `dir` left its record, so that the next
// run there finishes it (a run that left none did all of its work or none).
inline bool RunRecordLeft(const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir / kRunDirectoryName, error))
    if (entry.path().filename().string().starts_with("RECORD.")) return true;
  return false;
}

// Every byte value once, in order.
inline std::string AllByteValues() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// Bytes that no run of the tool could make up by accident.
inline std::string RandomBytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t word = random();
    bytes.replace(i, 4, reinterpret_cast<const char*>(&word), 4);
  }
  return bytes;
}

}  // namespace fz::testing
