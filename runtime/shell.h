// Running one command line through the command interpreter.
#pragma once

#include "runtime/text.h"

namespace fz {

// Returns when the child has ended; the command's outcome is not reported.
void RunShellCommand(const Text& command);

}  // namespace fz
