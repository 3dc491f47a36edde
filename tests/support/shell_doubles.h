// Test support for running commands: a process layer with a chosen
// environment and program directory (everything else is the real one), and
// a terminal that draws nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/terminal.h"

// Stands in for the process and terminal layers so that code under test runs with no real console.
// Output is collected in memory and handed to an optional callback, while version, code lookup and
// exit go to the real Linux layer. Tests set the public fields directly, and later calls read
// their current values.
extern char** environ;

namespace fz::testing {

class ScriptedSystem final : public System {
 public:
  SystemVersion Version() override { return real_->Version(); }
  const std::vector<std::string>& Arguments() override { return arguments_; }
  const std::vector<std::string>& Environment() override { return environment; }
  std::string ProgramDirectory() override { return programDirectory; }
  // Appends before calling onStdout, so a callback that reads stdoutBytes already finds this chunk
  // at its end. The full size is returned, so a caller sees neither a short write nor an error.
  long WriteStdout(const void* data, std::size_t size) override {
    std::string bytes(static_cast<const char*>(data), size);
    stdoutBytes += bytes;
    if (onStdout) onStdout(bytes);
    return static_cast<long>(size);
  }
  bool StdoutIsTerminal() override { return false; }
  bool StdinIsTerminal() override { return false; }
  void PauseBriefly() override {}
  void DiscardTypeAhead() override {}
  int ReadKey() override { return -1; }
  bool InstallHandlers(FaultHandler) override { return true; }
  void RestoreHandlers() override {}
  int StopSignal() override { return 0; }
  // Runs the body directly with no trap around it: an exception passes straight through to the
  // caller, and a normal return gives a default Trap.
  Trap RunTrapped(void (*body)()) override {
    body();
    return {};
  }
  CodeAddress LocateCode(const void* address) override { return real_->LocateCode(address); }
  // Ends the real test process, so a test that reaches it needs a child process to survive.
  [[noreturn]] void Exit(int status) override {
    real_->Exit(status);
    __builtin_unreachable();
  }

  // The environment this test process was started with.
  static std::vector<std::string> ProcessEnvironment() {
    std::vector<std::string> entries;
    // A null environ yields an empty list.
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
  }

  // Starts empty rather than inherited; assign ProcessEnvironment() to pass on the variables of
  // the test process.
  std::vector<std::string> environment;
  std::string programDirectory = LinuxSystem()->ProgramDirectory();
  std::string stdoutBytes;
  std::function<void(const std::string&)> onStdout;

 private:
  System* real_ = LinuxSystem();
  std::vector<std::string> arguments_;
};

class SilentTerminal final : public Terminal {
 public:
  bool Present() override { return false; }
  TerminalSize Size() override { return {}; }
  bool Utf8() override { return false; }
  void Write(std::string_view) override {}
  void SetCursorVisible(bool) override {}
  std::optional<TerminalPosition> QueryCursor(int) override { return std::nullopt; }
  void Restore() override {}
  void EmergencyRestore() override {}
};

}  // namespace fz::testing
