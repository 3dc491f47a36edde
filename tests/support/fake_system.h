// Test support: the one System double, and the doubles in force for one
// test (with the terminal that draws nothing). The test chooses what the process is given (version, arguments,
// environment, standard handles, keys, signals, where code lies) and reads
// what the run did to it (each write to standard output, the key prompt's
// steps, handlers put back, the exit), so a whole run through StartUp can be
// driven in-process.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/startup.h"
#include "tests/support/fake_terminal.h"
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

class FakeSystem : public System {
 public:
  // What the process is given.
  SystemVersion version{7, 0};
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  bool stdoutTerminal = true;
  bool stdinTerminal = true;
  bool stderrTerminal = false;
  bool writesFail = false;  // each write is still recorded, then reported failed
  std::deque<int> keys;     // ReadKey gives -1 once they are used up
  bool handlersFail = false;
  int stopSignal = 0;
  // What LocateCode answers; none: whatever the real layer answers.
  std::optional<CodeAddress> location = CodeAddress{0x1A2B, 0x00C3};

  // What the run did: one entry per write to standard output, and the order
  // of those writes ("out:...") among the key prompt's steps ("pause",
  // "discard", "key") and whatever else a test logs here.
  std::vector<std::string> writes;
  std::vector<std::string> events;
  std::string errors;  // everything written to standard error
  std::vector<const void*> located;
  int restores = 0;

  // Everything written to standard output.
  std::string Stdout() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  SystemVersion Version() override { return version; }
  // Takes the arguments as the real layer does; the environment stays the
  // test's.
  void TakeArguments(int argc, char** argv) override {
    arguments.clear();
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  const std::vector<std::string>& Arguments() override { return arguments; }
  const std::vector<std::string>& Environment() override { return environment; }

  long WriteStdout(const void* data, std::size_t size) override {
    writes.emplace_back(static_cast<const char*>(data), size);
    events.push_back("out:" + writes.back());
    return writesFail ? -1 : static_cast<long>(size);
  }
  long WriteStderr(const void* data, std::size_t size) override {
    errors.append(static_cast<const char*>(data), size);
    events.push_back("err:" + std::string(static_cast<const char*>(data), size));
    return static_cast<long>(size);
  }
  bool StdoutIsTerminal() override { return stdoutTerminal; }
  bool StderrIsTerminal() override { return stderrTerminal; }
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

  bool InstallHandlers(FaultHandler) override { return !handlersFail; }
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
    return location ? *location : LinuxSystem()->LocateCode(address);
  }

  [[noreturn]] void Exit(int status) override { throw FakeExit{status}; }
};

// The doubles in force for one test, the terminal logging into the system's
// events; files stay real, and so do child processes unless a test gives its own.
class FakePlatform {
 public:
  explicit FakePlatform(Processes* processes = nullptr) : scope_(Make(system, terminal, processes)) {
    terminal.log = &system.events;
  }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeSystem system;
  QuietTerminal terminal;

 private:
  static Platform Make(FakeSystem& system, QuietTerminal& terminal, Processes* processes) {
    Platform platform = Os();
    platform.system = &system;
    platform.terminal = &terminal;
    if (processes) platform.processes = processes;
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
