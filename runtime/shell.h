// Running one command line through the command interpreter.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace fz {

// Longest command line the interpreter takes.
inline constexpr std::size_t kMaxCommandLength = 124;

// Runs the command line and returns when it has ended; the command's outcome
// is not reported, except a listing that could not be put out in full.
// Without COMSPEC the bundled commands run in this process (an appending
// redirection to the held file goes through its descriptor); with it, the
// program it names runs as a child. Raises IllegalFunctionCall for a line
// over kMaxCommandLength or one holding a byte 0 (no argument can carry it);
// IllegalFunctionCall or OutOfMemory when the interpreter cannot be started;
// DiskFull (a full disk or a file size limit), TooManyFiles or DeviceIoError
// for a listing cut short, told by the bundled commands or by the child's
// exit status (the bundled interpreter's statuses for it, or SIGXFSZ).
void RunShellCommand(const Text& command);

// Whether the bundled commands run in this process (no COMSPEC).
bool ShellRunsInProcess();
// No more listings follow: what the bundled commands kept in this process
// to answer the next one quickly (an index of the directory) is let go.
void EndListings();
// While set, a file that the bundled commands' DEL takes from the current
// directory in this process is handed to `remove` (its full name) instead of
// removed: 0 when it took the name away, an errno when that failed. A child
// interpreter removes names itself.
void SetInProcessRemoval(std::function<int(const std::string& fullName)> remove);

// What the interpreter gets after its own name: "/C" and the command line, or
// nothing for an empty command (the interpreter then reads commands itself).
std::vector<std::string> InterpreterTail(const Text& command);
// The services step out of the way of a child, and back in afterwards.
void PrepareForChild();
void RestoreAfterChild();

}  // namespace fz
