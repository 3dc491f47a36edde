// The tag tool's own logic.
#pragma once

#include "runtime/text.h"

namespace fz {

extern Text ListFileName;
extern Text CurrentLine;

// Never returns: every way out ends the run.
void MainProgram();
void BuildWorkList();
void WalkWorkList();
void TagFile(const Text& name);

}  // namespace fz
