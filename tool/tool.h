// The tag tool's own logic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/copy_channels.h"
#include "runtime/file_names.h"
#include "runtime/text.h"

namespace fz {

// The channels the tool's files are opened on: the file read line by line
// (the list file, later the work list), the work list while it is written,
// the file being tagged (read where it lies) and its tagged copy, built in
// the run's own directory before it takes the file's name.
inline constexpr std::int16_t kLineChannel = 9;
inline constexpr std::int16_t kWorkListChannel = 99;
inline constexpr std::int16_t kFileChannel = 1;
inline constexpr std::int16_t kHoldingChannel = 2;

extern Text ListFileName;
// The list file's name looked up (its full name, and the facts of its entry
// as first found), once for each name ListFileName is given.
const ChannelNameCheck& ListFileCheck();
extern Text CurrentLine;

// Never returns: every way out ends the run.
void MainProgram();
void BuildWorkList();
void WalkWorkList();
void TagFile(const Text& name);

// The walk takes the work list in batches of up to this many files (fewer
// when handles are short), their tagged copies built ahead in the run's own
// directory and made durable together. Set at build time; 256 unless told.
extern int BatchFilesAtMost;

// The regular file of the current directory whose entry is exactly this
// name, whatever bytes it holds: its full name and its facts.
struct Found {
  std::string path;
  FileFacts facts;
};
std::optional<Found> FileOfCurrentDirectory(const Text& name);

// A file of the work list prepared ahead of its turn: the checks made, the
// file opened and held, its tagged copy built under a name of the run's own
// directory, the file's channel set aside until the turn comes.
struct AheadCopy {
  enum class State {
    Ready,
    PassedOver,  // with `why`, told at its turn
    Silent,      // a scratch name
    Again,       // the batch holds the file already: it begins the next one
  };
  State state = State::PassedOver;
  std::string_view why;
  std::string path, copy;
  FileFacts before, made;
  std::uint64_t head = 0;  // the copy's first page's checksum
  bool held = false;
  bool deletes = false;  // its name passed the checks: the holding file's delete at its turn
  int file = -1, copyAside = -1;
};
// Nothing is told on the console: that waits for the file's turn. `taken`
// are the files the batch prepared already.
AheadCopy PrepareTag(const Text& name, const std::vector<FileFacts>& taken);
// At the file's turn, after its echo; the batch's copies are made durable
// (with the run's record) before the first of them takes a name.
void FinishTag(const AheadCopy& copy);
// One file as a batch of its own, the run's directory gone afterwards.
void TagFile(const Text& name);

// The run's own directory and record (run_record.cpp).
//
// A run keeps the files in flight in a directory of its own inside the
// current directory: each batch's copies, the former contents moved aside
// until the flush that makes their exchange durable, and a record, renewed
// before each batch's first exchange, of where the walk stands and which
// copy each file of the batch is to get. A run stopped at any instant leaves
// it behind; the next run in that directory finishes that run from it.
struct InFlight {
  std::uint64_t offset = 0;                     // the file's line in the work list
  std::uint64_t inode = 0, size = 0, head = 0;  // its copy's
};
// The run begins: nothing of it on disk yet, and what the holding name holds
// now is what the first delete may take.
void BeginRun();
// The full name for the next copy, or a former content moved aside, in the
// run's directory (made at the first).
std::string NewRunName();
// Removed after the batch's directory flush.
void RemoveAfterFlush(const std::string& fullName);
// Another process's file that the run took by mistake and cannot give back:
// kept in the run's directory (which then stays) under a name of its own;
// that name.
std::string KeepTheirs(const std::string& fullName);
// The file at `offset` of the work list has its copy built, open on the
// channel set aside as `copy` until the batch's flush.
void NoteInFlight(const InFlight& file, int copy);
// Before the batch's first exchange: its copies' data and the record of them
// on stable storage.
void MakeBatchDurable();
// After the batch's last exchange: the exchanges durable, then what they
// freed removed. The next batch begins at `next` of the work list.
void EndBatch(std::uint64_t next);
// After the last: the run's directory removed.
void EndRun();
// What the holding name must hold for the next delete to take it; the facts
// of a missing file when nothing may be there.
FileFacts& HoldingExpected();
// The names of the attributes the system gives every new file of the run's
// directory (an access list the directory passes on, a security label),
// learnt from the run's first copy.
std::optional<std::vector<std::string>>& NewCopyAttributes();
const std::string& HoldingPath();
// Within a batch, with the delete in this process, the holding file is the
// last former content where the exchange left it in the run's directory:
// it goes under the holding name at the batch's end, and a delete before
// then takes it with no call to the system.
void KeepAsHolding(const std::string& former, const FileFacts& facts);
// True when there was one, now removed after the flush.
bool TakeKeptHolding();

// After the lock, before any listing: where a stopped run left its record,
// the work list is that run's again and true is returned, with the walk to
// begin at `resumeAt` and pass over the lines at `done`. A record that
// cannot be trusted ends the run (75).
struct Resume {
  std::uint64_t resumeAt = 0;
  std::vector<std::uint64_t> done;  // ascending
};
bool FinishInterruptedRun(const std::string& workList, Resume& resume,
                          std::vector<std::pair<std::uint64_t, std::uint64_t>>& elsewhere,
                          std::uint64_t& wholeLength);
// What the record keeps of the work list: its stretches listed elsewhere
// and its whole length, with the list file it came from.
void SaveWorkListFacts(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& elsewhere,
                       std::uint64_t wholeLength, std::uint64_t listHash);
// The list file's lines' checksum, read as the listing reads them; none when
// it is not a regular file.
std::optional<std::uint64_t> ListFileChecksum();
// A checksum of bytes (FNV-1a, 64 bits), chained through `from`.
std::uint64_t Checksum(std::string_view bytes, std::uint64_t from = 0xcbf29ce484222325ULL);
// A quicker one of a file's first page, eight bytes at a time.
std::uint64_t PageChecksum(std::string_view bytes);

// A file left as it is: the line after its name says why.
void Notice(std::string_view why);

// Whether a name is one of the scratch files, in any letter case.
bool IsScratchName(const Text& name);

// Holds the work list (its entry `exact`, spelt exactly so) with `firstBytes`
// in it; one that another user owns or may write is refused, untouched.
void HoldWorkList(const std::string& exact, std::string_view firstBytes);

// The scratch files are only ever the entries of the current directory spelt
// exactly as their names. Claims the entry of exactly that name (`exact`, its
// full name) for the run: true when it is a regular file, or is missing; then,
// when only another spelling of it is there, an empty file of this spelling is
// made (on channel `number`, closed again), so that nothing that looks the
// name up finds the other one. False for a link, a directory or a device in
// its place: never to be opened.
bool ClaimScratchName(const std::string& exact, const Text& name, std::int16_t number);

}  // namespace fz
