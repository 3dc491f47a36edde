// Start-up, the orderly end and the close-down.
#pragma once

#include <string>
#include <string_view>

namespace fz {

// For the program's entry, before StartUp: hands the services the process's
// arguments; writes an answer that needs no run (the version) to standard
// output, giving the exit status (0, or 1 when it could not be written).
void TakeProgramArguments(int argc, char** argv);
int AnswerBeforeStartUp(std::string_view line);

// Entered from main; runs the program once and ends the process.
// `clearToolVariables` empties every text variable of the tool (may be null).
[[noreturn]] void StartUp(void (*mainProgram)(), void (*clearToolVariables)() = nullptr);
// The tool's orderly end: exit status 0 unless a stop signal came.
[[noreturn]] void EndProgram();

// Failures that the services cannot run on from; each is reported as a line
// break, its text and a line break, and the run ends with status 1 without
// the key prompt and without touching the display.
enum class StartupFailure {
  OldSystem,       // "Requires DOS 2.10 or later"
  Initialization,  // "Error during run-time initialization"
  OutOfMemory,     // "Out of memory"
  MemoryArena,     // "DOS memory-arena error"
  FarHeap,         // "Far heap corrupt"
};
[[noreturn]] void FatalStartupError(StartupFailure failure);

// Writes the NO87 entry's text and CR LF to standard output when it has any
// (at start-up and after every command): byte for byte when standard
// output is redirected, else each byte as its glyph.
void EchoNo87();
// That text and CR LF; empty when there is none.
std::string No87Line();

}  // namespace fz
