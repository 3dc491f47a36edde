#include "runtime/shell.h"

#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/startup.h"

namespace fz {

namespace {
constexpr std::string_view kComspec = "COMSPEC=";
constexpr std::string_view kBundledInterpreter = "fzcmd";
}  // namespace

std::vector<std::string> InterpreterTail(const Text& command) {
  if (command.empty()) return {};
  return {"/C", std::string(command.view())};
}

std::string InterpreterPath() {
  for (const std::string& entry : Os().system->Environment())
    if (entry.compare(0, kComspec.size(), kComspec) == 0) return entry.substr(kComspec.size());
  // A relative program directory would start whatever "fzcmd" the current
  // directory holds; an empty path fails to start instead.
  std::string directory = Os().system->ProgramDirectory();
  if (directory.empty() || directory[0] != '/') return {};
  if (directory.back() != '/') directory += '/';
  return directory + std::string(kBundledInterpreter);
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
  if (command.size() > kMaxCommandLength) RaiseRunError(5);
  // Cut at a byte 0, the line would reach the interpreter as another command.
  if (command.view().find('\0') != std::string_view::npos) RaiseRunError(5);

  ChildRequest request;
  request.arguments = InterpreterTail(command);
  request.program = InterpreterPath();
  request.environment = Os().system->Environment();

  PrepareForChild();
  ChildOutcome outcome = Os().processes->RunChild(request);
  RestoreAfterChild();

  if (outcome == ChildOutcome::OutOfMemory) RaiseRunError(7);
  if (outcome == ChildOutcome::CannotStart) RaiseRunError(5);
}

}  // namespace fz
