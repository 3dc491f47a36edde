// The tag tool's own logic.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fz {

extern Text ListFileName;
extern Text CurrentLine;

// Never returns: every way out ends the run.
void MainProgram();
void BuildWorkList();
void WalkWorkList();
void TagFile(const Text& name);

// The scratch files are only ever the entries of the current directory spelt
// exactly TEMP.DIR and TEMP.TMP. True when the entry of exactly that name
// (`exact`, its full name) is a regular file, or is missing; then, when only
// another spelling of it is there, an empty file of this spelling is made (on
// channel `number`, closed again), so that nothing that looks the name up
// finds the other one. False for a link, a directory or a device in its
// place: never to be opened.
bool ScratchNameFree(const std::string& exact, const Text& name, std::int16_t number);

}  // namespace fz
