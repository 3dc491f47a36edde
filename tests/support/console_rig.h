// Test support for the console: the System double and a FakeTerminal of a
// chosen size in force for one test, the console's one-byte step and a row
// of the model as bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "runtime/console.h"
#include "tests/support/fake_system.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/platform_scope.h"

namespace fz {

// The console's step for one byte, which its tests drive on their own.
void WriteChar(std::uint8_t byte);

}  // namespace fz

namespace fz::testing {

// The W bytes of one row of the model.
inline std::string RowBytes(const Console& console, int row) {
  std::string bytes;
  for (int c = 1; c <= console.columns; ++c) bytes += static_cast<char>(console.At(row, c).byte);
  return bytes;
}

// A console started on a fake terminal of the given size.
struct ConsoleRig {
  explicit ConsoleRig(int columns = 80, int rows = 25, bool stdoutTerminal = true)
      : terminal(columns, rows) {
    system.stdoutTerminal = stdoutTerminal;
  }

  // ConsoleStart and the redirection facts, as the start-up runs them.
  void Start() {
    ConsoleStart();
    ConsoleSettleRedirection();
  }

  FakeTerminal terminal;
  FakeSystem system;
  PlatformScope scope{Platform{&system, &terminal, Os().files, Os().processes}};
};

}  // namespace fz::testing
