// Test support: the close-down's key prompt, driven on its own by tests.
#pragma once

#include "runtime/error.h"

namespace fz {

// After an error (or a break), with standard input and output both on the
// console, shows "Hit any key to return to system" and waits for one key.
void ExitKeyPrompt(const RunEnd& end);

}  // namespace fz
