// The command tail: the text after the program's name, lightly cleaned.
#pragma once

#include "runtime/text.h"

namespace fz {

// Leading blanks dropped, a to z upper-cased, ended by a byte 13; a new value
// on every call. A stored tail over 32,767 bytes raises IllegalFunctionCall.
Text CommandTail();
// The same tail with its letter case as typed: the spelling the user gave.
Text CommandTailAsTyped();

}  // namespace fz
