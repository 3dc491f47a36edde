// The tag tool's own logic.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fz {

// The channels the tool's files are opened on: the file read line by line
// (the list file, later the work list), the work list while it is written,
// the file being tagged (read where it lies) and its tagged copy, built in
// TEMP.TMP before it takes the file's name.
inline constexpr std::int16_t kLineChannel = 9;
inline constexpr std::int16_t kWorkListChannel = 99;
inline constexpr std::int16_t kFileChannel = 1;
inline constexpr std::int16_t kHoldingChannel = 2;

extern Text ListFileName;
extern Text CurrentLine;

// Never returns: every way out ends the run.
void MainProgram();
void BuildWorkList();
void WalkWorkList();
void TagFile(const Text& name);

// Whether a name is one of the scratch files, in any letter case.
bool IsScratchName(const Text& name);

// The scratch files are only ever the entries of the current directory spelt
// exactly TEMP.DIR and TEMP.TMP. True when the entry of exactly that name
// (`exact`, its full name) is a regular file, or is missing; then, when only
// another spelling of it is there, an empty file of this spelling is made (on
// channel `number`, closed again), so that nothing that looks the name up
// finds the other one. False for a link, a directory or a device in its
// place: never to be opened.
bool ScratchNameFree(const std::string& exact, const Text& name, std::int16_t number);

}  // namespace fz
