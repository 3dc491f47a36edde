// The tag tool's own logic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/copy_channels.h"
#include "runtime/text.h"

namespace fz {

// The channels the tool's files are opened on: the file read line by line
// (the list file, later the work list), the work list while it is written,
// the file being tagged (read where it lies) and its tagged copy, built in
// the holding file before it takes the file's name.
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

// The walk takes the work list in batches of up to this many files (fewer
// when handles are short), their tagged copies built ahead and made durable
// together. Set at build time; 256 unless told.
extern int BatchFilesAtMost;
// Whether this run has exchanged two names in one step yet. Until it has, the
// files are taken one at a time: where the file system refuses the exchange,
// the names are replaced instead, and that order is kept per file.
extern bool NamesExchanged;

// A file of the work list prepared ahead of its turn: the checks made, the
// file opened and held, and its tagged copy built in an unnamed file, both
// channels set aside until the turn comes.
struct AheadCopy {
  enum class State {
    Ready,
    PassedOver,  // with `why`, told at its turn
    Silent,      // a scratch name
    Later,       // tagged at its turn as TagFile does (no unnamed file here,
                 // or the batch has the file already)
  };
  State state = State::Later;
  std::string_view why;
  std::string path, holding;
  FileFacts before, made;
  bool held = false;
  bool deletes = false;  // its name passed the checks: the holding file's delete at its turn
  int file = -1, copy = -1;
};
// Nothing is told on the console: that waits for the file's turn. `taken`
// are the files the batch prepared already.
AheadCopy PrepareTag(const Text& name, const std::vector<FileFacts>& taken);
// At the file's turn, after its echo: `durable` is whether the batch's data
// is on stable storage yet (set once it is).
void FinishTag(const Text& name, const AheadCopy& copy, bool& durable);

// Whether a name is one of the scratch files, in any letter case.
// A file left as it is: the line after its name says why.
void Notice(std::string_view why);

bool IsScratchName(const Text& name);

// The scratch files are only ever the entries of the current directory spelt
// exactly as their names. Claims the entry of exactly that name (`exact`, its
// full name) for the run: true when it is a regular file, or is missing; then,
// when only another spelling of it is there, an empty file of this spelling is
// made (on channel `number`, closed again), so that nothing that looks the
// name up finds the other one. False for a link, a directory or a device in
// its place: never to be opened.
bool ClaimScratchName(const std::string& exact, const Text& name, std::int16_t number);

}  // namespace fz
