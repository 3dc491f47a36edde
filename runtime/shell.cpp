#include "runtime/shell.h"

#include <csignal>
#include <optional>
#include <string_view>

#include "fzcmd/commands.h"
#include "fzcmd/dir_index.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "runtime/console.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/held_file.h"
#include "runtime/hooks.h"
#include "runtime/startup.h"
#include "runtime/stop_request.h"

namespace fz {

namespace {
constexpr std::string_view kComspec = "COMSPEC=";

std::optional<std::string> ComspecEntry() {
  for (const std::string& entry : Os().system->Environment())
    if (entry.compare(0, kComspec.size(), kComspec) == 0) return entry.substr(kComspec.size());
  return std::nullopt;
}

// What a command here writes to a stream lands where a child's would: on the
// terminal, drawn through the console so that its model stays true, or on
// the redirected stream as it stands.
template <bool (System::*IsTerminal)(), long (System::*Write)(const void*, std::size_t)>
void Show(std::string_view bytes) {
  System& system = *Os().system;
  if ((system.*IsTerminal)() && DisplayDrawn())
    DrawOnDisplay(bytes);
  else
    (system.*Write)(bytes.data(), bytes.size());
}
constexpr auto ShowOut = Show<&System::StdoutIsTerminal, &System::WriteStdout>;
constexpr auto ShowErr = Show<&System::StderrIsTerminal, &System::WriteStderr>;

// After a command here the echo lands where a child's would, but drawn
// byte for byte as its glyph, as the echo reaches a terminal after a child.
void EchoNo87Here() {
  std::string line = No87Line();
  if (line.empty()) return;
  if (!(Os().system->StdoutIsTerminal() && DisplayDrawn())) return EchoNo87();
  DrawGlyphsOnDisplay(std::string_view(line).substr(0, line.size() - 2));
  DrawOnDisplay("\r\n");
}

// A listing cut short ends the run: the work list is not whole.
void RaiseCutListing(fzcmd::ListingCut cut) {
  switch (cut) {
    case fzcmd::ListingCut::None:
      return;
    case fzcmd::ListingCut::DiskFull:
      RaiseRunError(RunError::DiskFull);
    case fzcmd::ListingCut::TooManyFiles:
      RaiseRunError(RunError::TooManyFiles);
    case fzcmd::ListingCut::DeviceError:
      RaiseRunError(RunError::DeviceIoError);
  }
}

std::function<int(const std::string&)> gRemoval;

// The bundled commands inside this process: no child, and for a command
// line no hand-over of the display either.
void RunBundled(const Text& command) {
  if (command.empty()) {
    // The session reads what the user types, which the terminal echoes
    // where the console cannot follow: it gets the display as a child would.
    PrepareForChild();
    fzcmd::RunSession(0);
    RestoreAfterChild();
    return;
  }
  RunHooks(ServiceHooks.BeforeChildHooks);
  fzcmd::Context context;
  context.showOut = ShowOut;
  context.showErr = ShowErr;
  // A name on the console shows each of its bytes as its glyph: none of its
  // control bytes moves the cursor.
  if (DisplayDrawn() && Os().system->StderrIsTerminal())
    context.showErrName = [](std::string_view message, std::string_view name) {
      DrawOnDisplay(message);
      DrawGlyphsOnDisplay(name);
      DrawOnDisplay("\r\n");
    };
  context.heldTarget = HeldTarget;
  // The run's names, the listing's included, come from the locked directory.
  if (int held = LockedDirectoryHandle(); held >= 0) context.directory = held;
  if (gRemoval)
    context.remove = [](const std::string& name) {
      std::optional<std::string> cwd = Os().files->CurrentDirectory();
      if (!cwd) return -1;
      return gRemoval(*cwd + (cwd->back() == '/' ? "" : "/") + name);
    };
  int outputError = 0;
  context.outputFailed = [&](int error) { outputError = error; };
  fzcmd::RunLine(command.view(), context);
  EchoNo87Here();
  RunHooks(ServiceHooks.AfterChildHooks);
  RaiseCutListing(fzcmd::CutOf(outputError));
}

}  // namespace

bool ShellRunsInProcess() { return !ComspecEntry(); }

void EndListings() { fzcmd::ForgetSharedIndex(); }

void SetInProcessRemoval(std::function<int(const std::string& fullName)> remove) {
  gRemoval = std::move(remove);
}

std::vector<std::string> InterpreterTail(const Text& command) {
  if (command.empty()) return {};
  return {"/C", std::string(command.view())};
}

void PrepareForChild() {
  RunHooks(ServiceHooks.BeforeChildHooks);
  ReleaseDisplay();
}

void RestoreAfterChild() {
  EchoNo87();
  ResumeDisplay();
  RunHooks(ServiceHooks.AfterChildHooks);
}

FZ_SERVICE void RunShellCommand(const Text& command) {
  FZ_TOOL_CALL();
  if (command.size() > kMaxCommandLength) RaiseRunError(RunError::IllegalFunctionCall);
  // Cut at a byte 0, the line would reach the interpreter as another command.
  if (command.view().find('\0') != std::string_view::npos) RaiseRunError(RunError::IllegalFunctionCall);

  std::optional<std::string> comspec = ComspecEntry();
  if (!comspec) return RunBundled(command);

  ChildRequest request;
  request.arguments = InterpreterTail(command);
  request.program = *comspec;
  request.environment = Os().system->Environment();

  // The child opens a redirection's target by its name: for the held file,
  // that name is looked at last thing before the child starts (and by the
  // caller after it ends), so that a link, another file or a FIFO put there
  // meanwhile is never written.
  const bool toHeld = HeldTarget(fzcmd::Split(command.view()).target) >= 0;

  // No child is started for a run that is ending; one running when a stop
  // comes is handed the signal and waited for, a while.
  PollStopRequest();
  PrepareForChild();
  if (toHeld && !HeldNameIsHeld()) {
    ResumeDisplay();
    RunHooks(ServiceHooks.AfterChildHooks);
    RaiseRunError(RunError::PathFileAccessError);
  }
  ChildOutcome outcome = Os().processes->RunChild(request);
  RestoreAfterChild();

  if (outcome == ChildOutcome::OutOfMemory) RaiseRunError(RunError::OutOfMemory);
  if (outcome == ChildOutcome::CannotStart) RaiseRunError(RunError::IllegalFunctionCall);
  // The interpreter's status for a cut listing, or a file size limit that
  // ended the child.
  int status = Os().processes->LastExitStatus();
  RaiseCutListing(status == 128 + SIGXFSZ ? fzcmd::ListingCut::DiskFull : fzcmd::CutOfStatus(status));
}

}  // namespace fz
