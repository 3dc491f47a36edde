#include "runtime/console.h"

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/error.h"

namespace fz {

namespace {
Console gConsole;
}

Console& TheConsole() { return gConsole; }

void ConsoleStart() {}
void ConsoleSettleRedirection() {
  gConsole.outputRedirected = !Os().system->StdoutIsTerminal();
  gConsole.inputRedirected = !Os().system->StdinIsTerminal();
}
void ConsoleEnd() {}

FZ_SERVICE void ClearScreen(std::int16_t mode) {
  FZ_TOOL_CALL();
  if (mode < -1 || mode > 2) RaiseRunError(5);
}

FZ_SERVICE void PrintText(const Text& text) {
  FZ_TOOL_CALL();
  // Placeholder: the redirected path only.
  Os().system->WriteStdout(text.data(), text.size());
  Os().system->WriteStdout("\r\n", 2);
}

void ReleaseDisplay() {}
void ResumeDisplay() {}
bool InputRedirected() { return gConsole.inputRedirected; }
bool OutputRedirected() { return gConsole.outputRedirected; }
void ConsoleFollowLineBreak() {}
void ResetConsole() { gConsole = {}; }

}  // namespace fz
