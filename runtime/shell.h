// Running one command line through the command interpreter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace fz {

// Longest command line the interpreter takes.
inline constexpr std::size_t kMaxCommandLength = 124;

// Runs the command line as a child of the interpreter and returns when the
// child has ended; the command's outcome is not reported. Raises 5 for a line
// over kMaxCommandLength or one holding a byte 0 (no argument can carry it),
// 5 or 7 when the interpreter cannot be started.
void RunShellCommand(const Text& command);

// What the interpreter gets after its own name: "/C" and the command line, or
// nothing for an empty command (the interpreter then reads commands itself).
std::vector<std::string> InterpreterTail(const Text& command);
// The first environment entry that begins exactly "COMSPEC=", else the fzcmd
// beside the running program.
std::string InterpreterPath();
// The services step out of the way of a child, and back in afterwards.
void PrepareForChild();
void RestoreAfterChild();

}  // namespace fz
