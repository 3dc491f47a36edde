#include "runtime/shell.h"

#include "runtime/error.h"

namespace fz {

FZ_SERVICE void RunShellCommand(const Text& command) {
  FZ_TOOL_CALL();
  if (command.size() > 124) RaiseRunError(5);
  RaiseRunError(5);
}

}  // namespace fz
