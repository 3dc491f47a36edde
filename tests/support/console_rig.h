// Test support for the console: a process layer that records every write to
// standard output and says what the standard handles are, and a rig that
// puts it and a FakeTerminal in force for one test.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/console.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/platform_scope.h"

namespace fz::testing {

class RecordingSystem final : public System {
 public:
  bool stdoutIsTerminal = true;
  bool stdinIsTerminal = true;
  bool writesFail = false;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<std::string> writes;  // one entry per write to standard output

  std::string Stdout() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  SystemVersion Version() override { return {7, 0}; }
  const std::vector<std::string>& Arguments() override { return arguments; }
  const std::vector<std::string>& Environment() override { return environment; }
  std::string ProgramDirectory() override { return "."; }
  long WriteStdout(const void* data, std::size_t size) override {
    writes.emplace_back(static_cast<const char*>(data), size);
    return writesFail ? -1 : static_cast<long>(size);
  }
  bool StdoutIsTerminal() override { return stdoutIsTerminal; }
  bool StdinIsTerminal() override { return stdinIsTerminal; }
  void PauseBriefly() override {}
  void DiscardTypeAhead() override {}
  int ReadKey() override { return 13; }
  bool InstallHandlers(FaultHandler) override { return true; }
  void RestoreHandlers() override {}
  int StopSignal() override { return 0; }
  Trap RunTrapped(void (*body)()) override {
    body();
    return {};
  }
  CodeAddress LocateCode(const void*) override { return {0x1234, 0x0042}; }
  [[noreturn]] void Exit(int) override { std::abort(); }
};

// A console started on a fake terminal of the given size.
struct ConsoleRig {
  explicit ConsoleRig(int columns = 80, int rows = 25, bool stdoutIsTerminal = true)
      : terminal(columns, rows) {
    system.stdoutIsTerminal = stdoutIsTerminal;
  }

  // ConsoleStart and the redirection facts, as the start-up runs them.
  void Start() {
    ConsoleStart();
    ConsoleSettleRedirection();
  }

  FakeTerminal terminal;
  RecordingSystem system;
  PlatformScope scope{Platform{&system, &terminal, Os().files, Os().processes}};
};

}  // namespace fz::testing
