// The command tail over arbitrary argument vectors.
//
// Input: a flags byte, then the arguments, separated by zero bytes (which no
// argument can hold). Flag bit 0 puts a long argument first, so that the
// longest stored tail is crossed.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/command_tail.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fz::testing::FakePlatform platform;
  std::vector<std::string>& args = platform.system.arguments;
  if (data[0] & 1) args.push_back(std::string(fz::kMaxTextLength - 64 + data[0] / 2, 'x'));
  if (size > 1) {
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t at = 0;
    for (;;) {
      std::size_t zero = rest.find('\0', at);
      args.push_back(rest.substr(at, zero - at));
      if (zero == std::string::npos) break;
      at = zero + 1;
    }
  }

  std::string stored;
  for (std::size_t i = 0; i < args.size(); ++i) stored += (i ? " " : "") + args[i];
  std::string expected;
  std::size_t i = stored.find_first_not_of(' ');
  for (; i < stored.size() && stored[i] != '\r'; ++i)
    expected += stored[i] >= 'a' && stored[i] <= 'z' ? static_cast<char>(stored[i] - 32) : stored[i];

  try {
    fz::Text first = fz::CommandTail();
    fz::Text second = fz::CommandTail();
    FZ_FUZZ_CHECK(stored.size() <= fz::kMaxTextLength);
    FZ_FUZZ_CHECK(first.view() == expected);
    FZ_FUZZ_CHECK(first == second);
  } catch (const fz::RunEnd& end) {
    FZ_FUZZ_CHECK(stored.size() > fz::kMaxTextLength);
    FZ_FUZZ_CHECK(end.error == fz::RunError::IllegalFunctionCall);
  }
  return 0;
}
