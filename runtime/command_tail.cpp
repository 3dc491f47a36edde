#include "runtime/command_tail.h"

#include <string>

#include "basics/ascii_case.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/error.h"

namespace fz {

namespace {

// The arguments after the program's name, joined by single blanks, stand for
// the tail the system stored for the program.
std::string StoredTail() {
  std::string stored;
  bool first = true;
  for (const std::string& arg : Os().system->Arguments()) {
    if (!first) stored += ' ';
    stored += arg;
    first = false;
  }
  return stored;
}

std::string CleanedTail(bool upperCase) {
  std::string stored = StoredTail();
  if (stored.size() > kMaxTextLength) RaiseRunError(RunError::IllegalFunctionCall);
  std::size_t i = 0;
  while (i < stored.size() && stored[i] == ' ') ++i;
  std::string out;
  for (; i < stored.size(); ++i) {
    char c = stored[i];
    if (c == '\r' || c == '\0') break;
    out += upperCase ? AsciiUpper(c) : c;
  }
  return out;
}

}  // namespace

FZ_SERVICE Text CommandTail() {
  FZ_TOOL_CALL();
  return Text(CleanedTail(/*upperCase=*/true));
}

FZ_SERVICE Text CommandTailAsTyped() {
  FZ_TOOL_CALL();
  return Text(CleanedTail(/*upperCase=*/false));
}

}  // namespace fz
