// Test support: a System double that records what a run does to the process
// (standard output, the key prompt's input, handlers, the exit) so that a
// whole run through StartUp can be driven in-process, and a quiet terminal
// that records what is drawn.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "runtime/startup.h"
#include "tests/support/platform_scope.h"

namespace fz::testing {

// Thrown by FakeSystem::Exit: the process end, with its status.
struct FakeExit {
  int status;
};

// Thrown by a test's main program to stand for a processor trap; the
// double's RunTrapped turns it into the trap a real system reports.
struct FakeTrap {
  Trap trap;
};

class FakeSystem final : public System {
 public:
  // What the process is given.
  SystemVersion version{7, 0};
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  bool stdoutTerminal = true;
  bool stdinTerminal = true;
  std::deque<int> keys;  // ReadKey gives -1 once they are used up
  bool handlersFail = false;
  int stopSignal = 0;
  CodeAddress location{0x1A2B, 0x00C3};  // what LocateCode answers

  // What the run did: standard output, and the order of the key prompt's
  // steps among the writes ("out:...", "pause", "discard", "key").
  std::string out;
  std::vector<std::string> events;
  std::vector<const void*> located;
  int installs = 0;
  int restores = 0;
  FaultHandler faultHandler = nullptr;

  SystemVersion Version() override { return version; }
  const std::vector<std::string>& Arguments() override { return arguments; }
  const std::vector<std::string>& Environment() override { return environment; }
  std::string ProgramDirectory() override { return "."; }

  long WriteStdout(const void* data, std::size_t size) override {
    std::string bytes(static_cast<const char*>(data), size);
    out += bytes;
    events.push_back("out:" + bytes);
    return static_cast<long>(size);
  }
  bool StdoutIsTerminal() override { return stdoutTerminal; }
  bool StdinIsTerminal() override { return stdinTerminal; }
  void PauseBriefly() override { events.push_back("pause"); }
  void DiscardTypeAhead() override {
    events.push_back("discard");
    keys.clear();
  }
  int ReadKey() override {
    events.push_back("key");
    if (keys.empty()) return -1;
    int key = keys.front();
    keys.pop_front();
    return key;
  }

  bool InstallHandlers(FaultHandler onFault) override {
    if (handlersFail) return false;
    faultHandler = onFault;
    ++installs;
    return true;
  }
  void RestoreHandlers() override { ++restores; }
  int StopSignal() override { return stopSignal; }
  Trap RunTrapped(void (*body)()) override {
    try {
      body();
    } catch (const FakeTrap& trap) {
      return trap.trap;
    }
    return {};
  }

  CodeAddress LocateCode(const void* address) override {
    located.push_back(address);
    return location;
  }

  [[noreturn]] void Exit(int status) override { throw FakeExit{status}; }
};

// Draws nowhere; keeps what it was sent, also as "term:..." in `log`.
class QuietTerminal final : public Terminal {
 public:
  std::string written;
  int restores = 0;
  std::vector<std::string>* log = nullptr;

  bool Present() override { return true; }
  TerminalSize Size() override { return {80, 25}; }
  bool Utf8() override { return false; }
  void Write(std::string_view bytes) override {
    written += bytes;
    if (log) log->push_back("term:" + std::string(bytes));
  }
  void SetCursorVisible(bool visible) override { Write(visible ? "\x1b[?25h" : "\x1b[?25l"); }
  std::optional<TerminalPosition> QueryCursor(int) override { return std::nullopt; }
  void Restore() override { ++restores; }
  void EmergencyRestore() override { ++restores; }
};

// The doubles in force for one test; files and processes stay real.
class FakePlatform {
 public:
  FakePlatform() : scope_(Make(system, terminal)) { terminal.log = &system.events; }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeSystem system;
  QuietTerminal terminal;

 private:
  static Platform Make(FakeSystem& system, QuietTerminal& terminal) {
    Platform platform = Os();
    platform.system = &system;
    platform.terminal = &terminal;
    return platform;
  }
  PlatformScope scope_;
};

// Runs StartUp to its end and gives the exit status.
inline int RunToEnd(void (*mainProgram)(), void (*clearToolVariables)() = nullptr) {
  try {
    StartUp(mainProgram, clearToolVariables);
  } catch (const FakeExit& exit) {
    return exit.status;
  }
}

}  // namespace fz::testing
