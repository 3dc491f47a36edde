// Start-up, the orderly end and the close-down, and the fixed-slot hook lists
// through which the services take part in them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace fz {

using HookStep = void (*)();

// A fixed number of slots, numbered from 1; an empty slot does nothing.
template <std::size_t N>
struct HookList {
  std::array<HookStep, N> slots{};
  static constexpr std::size_t kSlots = N;
  HookStep& Slot(std::size_t number) { return slots.at(number - 1); }
};

struct ServiceHookLists {
  HookList<7> EarlyStartHooks;    // StartUp, first
  HookList<10> LateStartHooks;    // StartUp, second
  HookList<1> CloseHooks;         // CloseDown, to close the channels
  HookList<3> FinalHooks;         // CloseDown, last
  HookList<4> BeforeChildHooks;   // RunShellCommand, before the child
  HookList<4> AfterChildHooks;    // RunShellCommand, after it
  HookList<3> ErrorHooks;         // RaiseRunError, before the report
};

extern ServiceHookLists ServiceHooks;

template <std::size_t N>
void RunHooks(const HookList<N>& list) {
  for (HookStep step : list.slots)
    if (step) step();
}

// For the program's entry, before StartUp: hands the services the process's
// arguments; writes an answer that needs no run (the version) to standard
// output, giving the exit status (0, or 1 when it could not be written).
void TakeProgramArguments(int argc, char** argv);
int AnswerBeforeStartUp(std::string_view line);

// Entered from main; runs the program once and ends the process.
// `clearToolVariables` empties every text variable of the tool (may be null).
[[noreturn]] void StartUp(void (*mainProgram)(), void (*clearToolVariables)() = nullptr);
// The tool's orderly end: exit status 0 unless a stop signal came.
[[noreturn]] void EndProgram();

// Failures that the services cannot run on from; each is reported as a line
// break, its text and a line break, and the run ends with status 1 without
// the key prompt and without touching the display.
enum class StartupFailure {
  OldSystem,        // "Requires DOS 2.10 or later"
  Initialization,   // "Error during run-time initialization"
  OutOfMemory,      // "Out of memory"
  MemoryArena,      // "DOS memory-arena error"
  FarHeap,          // "Far heap corrupt"
};
[[noreturn]] void FatalStartupError(StartupFailure failure);

// Called by the tool's loops between statements: when a stop signal
// (SIGINT, SIGTERM, SIGHUP) has arrived, ends the run in order with no
// report and no key prompt, exit status 128 + the signal's number. The
// screen is drawn again here after a resize or a suspended run's resume.
void PollStopRequest();

// Writes the NO87 entry's text and CR LF to standard output when it has any
// (at start-up and after every command): byte for byte when standard
// output is redirected, else each byte as its glyph.
void EchoNo87();
// That text and CR LF; empty when there is none.
std::string No87Line();

// Puts every service back to its state before start-up (tests run many
// runs in one process).
void ResetServices();

}  // namespace fz
