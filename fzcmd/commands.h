// fzcmd's commands as a library: one command line at a time, on given
// descriptors, so that they can run in a child (the fzcmd program) or in
// the caller's own process.
//
// A line is one command whose first word names it (any case). An output
// redirection is recognised only at the very end of the line: ">" or ">>"
// and a target holding no blank and no ">". Nothing else is an operator, so
// no part of a pattern or a file name can act as anything but text.
#pragma once

#include <fcntl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fzcmd {

struct Context {
  int directory = AT_FDCWD;  // relative names are taken from here
  int out = 1;               // listings (unless redirected)
  int err = 2;               // messages; never redirected
  // A host that draws its own screen takes what would go to `out` and `err`
  // itself; unset, the bytes are written to the descriptors.
  std::function<void(std::string_view)> showOut;
  std::function<void(std::string_view)> showErr;
  // A host that holds an appending redirection's target open itself gives
  // its descriptor for the target as written after ">>" (-1: not held, the
  // name is opened). The listing is appended through it; it stays open.
  std::function<int(std::string_view target)> heldTarget;
  // Told when a listing could not be put out in full: the errno of the write
  // that failed, or of the open of its target or the read of its directory
  // that a want of room, of descriptors or a device fault made fail.
  std::function<void(int error)> outputFailed;
  // A host that removes some names its own way (moving them where it keeps
  // them) is asked first for each file DEL takes from the current directory,
  // and for a name without wildcards first of all, as written, before DEL
  // looks it up: 0 when it removed the name, an errno when that failed (DEL
  // says so), -1 to leave it to DEL.
  std::function<int(const std::string& name)> remove;
  // Like showErr, for a message that ends in a file's name, which may hold
  // any byte; unset, the name's control bytes are written as "^J" and the like.
  std::function<void(std::string_view message, std::string_view name)> showErrName;
};

enum class Status { Ok, Failed, Exit };

// Runs one command line. Commands: DIR /B [pattern], DEL or ERASE name,
// RENAME or REN source target, EXIT.
Status RunLine(std::string_view line, const Context& context = {});

// Reads commands from `in`, one a line, each after a prompt on context.out,
// until EXIT or the end of the input. Returns the exit status (0).
int RunSession(int in, const Context& context = {});

// Why a listing could not be put out in full (outputFailed's errno):
// ENOSPC, EDQUOT, EFBIG; EMFILE, ENFILE; EIO and any other.
enum class ListingCut { None, DiskFull, TooManyFiles, DeviceError };
ListingCut CutOf(int error);
// The program's status for each, so that a caller can tell a cut listing
// from a pattern that matched nothing (61, 67, 57), and back (None for any
// other status).
int StatusOf(ListingCut cut);
ListingCut CutOfStatus(int status);

// The program: "/C" (any case) and the words of one command line, joined by
// blanks; or no arguments for a session. Returns the exit status: 0 when the
// command did its work, 1 when it failed, 2 for arguments it does not take,
// or one of the statuses above for a listing cut short.
int Main(const std::vector<std::string>& arguments, const Context& context = {});

// The parts of a line, as the grammar above splits it.
struct SplitLine {
  std::string_view body;    // the line without its redirection
  std::string_view target;  // empty: not redirected
  bool append = false;      // ">>" rather than ">"
};
SplitLine Split(std::string_view line);

}  // namespace fzcmd
