// The command tail: the text after the program's name, lightly cleaned.
#pragma once

#include "runtime/text.h"

namespace fz {

// Leading blanks dropped, a to z upper-cased; a new value on every call.
Text CommandTail();

}  // namespace fz
