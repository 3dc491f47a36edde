#include "runtime/startup.h"

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "runtime/channels.h"
#include "runtime/code_page.h"
#include "runtime/console.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/hooks.h"
#include "runtime/stop_request.h"

namespace fz {

namespace {

void (*gMainProgram)() = nullptr;
void (*gClearToolVariables)() = nullptr;

// Each close failure discards its channel, so this many restarts can only
// mean a step that fails every time; the run then ends regardless.
constexpr int kMaxCloseRestarts = 256;

// A break is the user's interrupt, as Ctrl-C is.
constexpr int kBreakStatus = 130;
constexpr int kLowLevelFaultStatus = 255;
constexpr int kStartupFailureStatus = 1;

std::string_view StartupFailureText(StartupFailure failure) {
  switch (failure) {
    case StartupFailure::OldSystem:
      return "Requires DOS 2.10 or later";
    case StartupFailure::Initialization:
      return "Error during run-time initialization";
    case StartupFailure::OutOfMemory:
      return "Out of memory";
    case StartupFailure::MemoryArena:
      return "DOS memory-arena error";
    case StartupFailure::FarHeap:
      return "Far heap corrupt";
  }
  return "Error during run-time initialization";
}

void ClearToolVariables() {
  if (gClearToolVariables) gClearToolVariables();
}

// Runs on the alternate signal stack inside the fault's handler, so it keeps
// to async-signal-safe calls: no close-down, the kernel closes the files.
void EndOnFault(Fault fault) {
  LowLevelFaultKind kind = LowLevelFaultKind::UnexpectedInterrupt;
  switch (fault) {
    case Fault::StackOverflow:
      kind = LowLevelFaultKind::StackOverflow;
      break;
    case Fault::BadAddress:
      kind = LowLevelFaultKind::NearPointer;
      break;
    case Fault::BusError:
      kind = LowLevelFaultKind::FarPointer;
      break;
    case Fault::IllegalInstruction:
      kind = LowLevelFaultKind::UnexpectedInterrupt;
      break;
    case Fault::DivideError:
      kind = LowLevelFaultKind::IntegerDivideByZero;
      break;
  }
  std::string_view report = LowLevelFaultReport(kind);
  Os().system->WriteStdout(report.data(), report.size());
  Os().terminal->EmergencyRestore();
  Os().system->Exit(kLowLevelFaultStatus);
  __builtin_unreachable();
}

// The version test, the handlers, then the console.
void CheckSystem() {
  SystemVersion version = Os().system->Version();
  if (version.major == 2 && version.minor < 10) FatalStartupError(StartupFailure::OldSystem);
  if (!Os().system->InstallHandlers(EndOnFault)) FatalStartupError(StartupFailure::Initialization);
  ConsoleStart();
}

// There is no break-checking switch to save and turn off here.
void SettleConsoleFacts() { ConsoleSettleRedirection(); }

void PutBackHandlers() { Os().system->RestoreHandlers(); }

void CloseChannels() { CloseAllChannels(); }

// Slots left empty have nothing to do on this platform: the room for text
// values is a fixed size and there is no far memory, no break checking and
// no environment length to note. The child hooks stay empty because
// handlers belong to this process alone (a started program begins with the
// defaults), and a stop signal must stay caught while a command runs.
void FillServiceHooks() {
  ServiceHooks = {};
  ServiceHooks.EarlyStartHooks.Slot(1) = CheckSystem;
  ServiceHooks.EarlyStartHooks.Slot(4) = SettleConsoleFacts;
  ServiceHooks.LateStartHooks.Slot(3) = ClearToolVariables;
  ServiceHooks.CloseHooks.Slot(1) = CloseChannels;
  ServiceHooks.FinalHooks.Slot(2) = ConsoleEnd;
  ServiceHooks.FinalHooks.Slot(3) = PutBackHandlers;
}

void RunMainProgram() { gMainProgram(); }

// The one place where an end becomes the process's exit status.
int ExitStatus(const RunEnd& end) {
  switch (end.kind) {
    case RunEnd::Kind::Orderly: {
      // Ended in order, but someone asked it to stop on the way.
      int signal = Os().system->StopSignal();
      return signal ? 128 + signal : 0;
    }
    case RunEnd::Kind::Error:
      return NumberOf(end.error);
    case RunEnd::Kind::Break:
      return kBreakStatus;
    case RunEnd::Kind::Signal:
      return 128 + end.signal;
    case RunEnd::Kind::StartupFailure:
      return kStartupFailureStatus;
    case RunEnd::Kind::LowLevelFault:
      return kLowLevelFaultStatus;
  }
  return kStartupFailureStatus;
}

void WritePlain(std::string_view bytes) { Os().system->WriteStdout(bytes.data(), bytes.size()); }

}  // namespace

// After an error (or a break), with standard input and output both on the
// console: "Hit any key to return to system", and one key waited for.
void ExitKeyPrompt(const RunEnd& end) {
  // Ends that are no error (and the faults) never wait for a key.
  if (end.kind != RunEnd::Kind::Error && end.kind != RunEnd::Kind::Break) return;
  if (InputRedirected() || OutputRedirected()) return;
  // Someone asked the run to stop: nobody is there to press a key.
  if (Os().system->StopSignal() != 0) return;

  constexpr std::string_view kPrompt = "\r\nHit any key to return to system";
  WritePlain(kPrompt);
  ConsoleFollowText(kPrompt);
  Os().system->PauseBriefly();
  Os().system->DiscardTypeAhead();
  // Back from a stop (or resized) while it waits: the screen, the report and
  // the prompt with it, is drawn again, and the key waited for anew.
  while (Os().system->ReadKey() == System::kKeyWaitCut) ConsoleFollowTerminal();
  WritePlain("\r\n");
  ConsoleFollowText("\r\n");
}

namespace {

// The common last stage of every run; ends the process.
[[noreturn]] void CloseDown(RunEnd end) {
  IgnoreStopRequests(true);
  // A fault enters at the process end directly; its channels close below.
  bool closeFirst = end.kind != RunEnd::Kind::LowLevelFault;
  for (int restarts = 0;; ++restarts) {
    try {
      if (closeFirst) RunHooks(ServiceHooks.CloseHooks);
      if (end.kind != RunEnd::Kind::StartupFailure) {
        RunHooks(ServiceHooks.CloseHooks);
        // The console's close-down (the first filled final slot) follows
        // the key prompt.
        ExitKeyPrompt(end);
        RunHooks(ServiceHooks.FinalHooks);
      }
      break;
    } catch (const RunEnd& failedClose) {
      // A channel that failed to close was reported and discarded: start
      // again with the channels that are left, to end as that report says.
      end = failedClose;
      closeFirst = true;
      if (restarts == kMaxCloseRestarts) break;
    }
  }
  Os().system->Exit(ExitStatus(end));
  __builtin_unreachable();  // the attribute does not reach calls through the interface
}

}  // namespace

std::string No87Line() {
  for (const std::string& entry : Os().system->Environment()) {
    if (entry.compare(0, 5, "NO87=") != 0) continue;
    std::size_t start = entry.find_first_not_of(' ', 5);
    if (start == std::string::npos) return {};
    return entry.substr(start) + "\r\n";
  }
  return {};
}

void EchoNo87() {
  std::string line = No87Line();
  if (line.empty()) return;
  // A terminal is shown the text as the console shows any byte, so that
  // none of its control bytes acts on the terminal.
  if (Os().system->StdoutIsTerminal()) {
    bool utf8 = Os().terminal && Os().terminal->Utf8();
    std::string shown;
    for (char b : std::string_view(line).substr(0, line.size() - 2))
      shown += Glyph(static_cast<std::uint8_t>(b), utf8);
    line = shown + "\r\n";
  }
  Os().system->WriteStdout(line.data(), line.size());
}

void TakeProgramArguments(int argc, char** argv) { Os().system->TakeArguments(argc, argv); }

int AnswerBeforeStartUp(std::string_view line) {
  long written = Os().system->WriteStdout(line.data(), line.size());
  return written == static_cast<long>(line.size()) ? 0 : 1;
}

void StartUp(void (*mainProgram)(), void (*clearToolVariables)()) {
  gMainProgram = mainProgram;
  gClearToolVariables = clearToolVariables;
  IgnoreStopRequests(false);

  if (Os().system->Version().major < 2) Os().system->Exit(0);  // silently
  RunEnd end;
  try {
    // The platform layer holds the arguments and the environment as the
    // process got them; there is no data area to lay out.
    ClearToolVariables();
    EchoNo87();
    FillServiceHooks();
    RunHooks(ServiceHooks.EarlyStartHooks);
    RunHooks(ServiceHooks.LateStartHooks);
    Trap trap = Os().system->RunTrapped(RunMainProgram);
    if (trap.kind != Trap::None) RaiseTrapError(trap);
  } catch (const RunEnd& decided) {
    end = decided;
  }
  CloseDown(end);
}

FZ_SERVICE void EndProgram() {
  FZ_TOOL_CALL();
  throw RunEnd{.kind = RunEnd::Kind::Orderly};
}

void FatalStartupError(StartupFailure failure) {
  std::string report = "\r\n";
  report += StartupFailureText(failure);
  report += "\r\n";
  Os().system->WriteStdout(report.data(), report.size());
  throw RunEnd{.kind = RunEnd::Kind::StartupFailure};
}

// Tests run many runs in one process; each begins as the first would.
void ResetStartUp() {
  ServiceHooks = {};
  gMainProgram = nullptr;
  gClearToolVariables = nullptr;
  IgnoreStopRequests(false);
}

}  // namespace fz
