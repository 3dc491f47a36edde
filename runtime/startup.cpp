#include "runtime/startup.h"

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace fz {

ServiceHookLists ServiceHooks;

namespace {

void (*gMainProgram)() = nullptr;
void (*gClearToolVariables)() = nullptr;
bool gClosing = false;

// Each close failure discards its channel, so this many restarts can only
// mean a step that fails every time; the run then ends regardless.
constexpr int kMaxCloseRestarts = 256;

// A break is the user's interrupt, as Ctrl-C is.
constexpr int kBreakStatus = 130;

std::string_view StartupFailureText(StartupFailure failure) {
  switch (failure) {
    case StartupFailure::OldSystem: return "Requires DOS 2.10 or later";
    case StartupFailure::Initialization: return "Error during run-time initialization";
    case StartupFailure::OutOfMemory: return "Out of memory";
    case StartupFailure::MemoryArena: return "DOS memory-arena error";
    case StartupFailure::FarHeap: return "Far heap corrupt";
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
    case Fault::StackOverflow: kind = LowLevelFaultKind::StackOverflow; break;
    case Fault::BadAddress: kind = LowLevelFaultKind::NearPointer; break;
    case Fault::BusError: kind = LowLevelFaultKind::FarPointer; break;
    case Fault::IllegalInstruction: kind = LowLevelFaultKind::UnexpectedInterrupt; break;
    case Fault::DivideError: kind = LowLevelFaultKind::IntegerDivideByZero; break;
  }
  std::string_view report = LowLevelFaultReport(kind);
  Os().system->WriteStdout(report.data(), report.size());
  Os().terminal->EmergencyRestore();
  Os().system->Exit(255);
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

void EndConsole() {
  ExitKeyPrompt();
  ConsoleEnd();
}

void PutBackHandlers() { Os().system->RestoreHandlers(); }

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
  ServiceHooks.CloseHooks.Slot(1) = CloseAllChannels;
  ServiceHooks.FinalHooks.Slot(2) = EndConsole;
  ServiceHooks.FinalHooks.Slot(3) = PutBackHandlers;
}

void RunMainProgram() { gMainProgram(); }

int ExitStatus() {
  std::uint16_t pending = PendingErrorNumber;
  if (pending == 0) {
    // Ended in order, but someone asked it to stop on the way.
    int signal = Os().system->StopSignal();
    return signal ? 128 + signal : 0;
  }
  if (pending <= 255) return pending;
  if (pending == kPendingLowLevelFault) return 255;
  if (pending == kPendingBreakStop) return kBreakStatus;
  if (pending > kPendingSignal) return 128 + (pending - kPendingSignal);
  return 1;  // a fatal start-up failure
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
  if (!line.empty()) Os().system->WriteStdout(line.data(), line.size());
}

void StartUp(void (*mainProgram)(), void (*clearToolVariables)()) {
  gMainProgram = mainProgram;
  gClearToolVariables = clearToolVariables;
  gClosing = false;

  if (Os().system->Version().major < 2) Os().system->Exit(0);  // silently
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
    PendingErrorNumber = 0;
  } catch (const RunEnd&) {
  }
  CloseDown();
}

FZ_SERVICE void EndProgram() {
  FZ_TOOL_CALL();
  PendingErrorNumber = 0;
  throw RunEnd{};
}

void CloseDown() {
  gClosing = true;
  // A fault enters at the process end directly; its channels close below.
  bool closeFirst = PendingErrorNumber != kPendingLowLevelFault;
  for (int restarts = 0;; ++restarts) {
    try {
      if (closeFirst) RunHooks(ServiceHooks.CloseHooks);
      if (PendingErrorNumber != kPendingFatalStartup) {
        RunHooks(ServiceHooks.CloseHooks);
        RunHooks(ServiceHooks.FinalHooks);
      }
      break;
    } catch (const RunEnd&) {
      // A channel that failed to close was reported and discarded: start
      // again with the channels that are left.
      closeFirst = true;
      if (restarts == kMaxCloseRestarts) break;
    }
  }
  Os().system->Exit(ExitStatus());
  __builtin_unreachable();  // the attribute does not reach calls through the interface
}

void FatalStartupError(StartupFailure failure) {
  std::string report = "\r\n";
  report += StartupFailureText(failure);
  report += "\r\n";
  Os().system->WriteStdout(report.data(), report.size());
  PendingErrorNumber = kPendingFatalStartup;
  throw RunEnd{};
}

FZ_SERVICE void PollStopRequest() {
  FZ_TOOL_CALL();
  if (gClosing || PendingErrorNumber != 0) return;
  int signal = Os().system->StopSignal();
  if (signal == 0) return;
  PendingErrorNumber = static_cast<std::uint16_t>(kPendingSignal + signal);
  throw RunEnd{};
}

void ResetServices() {
  ServiceHooks = {};
  gMainProgram = nullptr;
  gClearToolVariables = nullptr;
  gClosing = false;
  ResetErrorState();
  ResetTextRoom();
  ResetConsole();
  ResetChannels();
  UnlockCurrentDirectory();
}

}  // namespace fz
