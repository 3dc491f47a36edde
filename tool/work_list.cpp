#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/copy_channels.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/file_names.h"
#include "runtime/held_file.h"
#include "runtime/shell.h"
#include "runtime/startup.h"
#include "runtime/stop_request.h"
#include "runtime/text_lines.h"
#include "tool/facts.h"
#include "tool/tool.h"

namespace fz {

Text CurrentLine;
int BatchFilesAtMost = 256;

namespace {

// The stretches of the work list (byte offsets, end excluded, in file order) that
// listings of a pattern with a directory part appended. Their bare names are
// files of another directory; taken here they would tag the wrong file.
std::vector<std::pair<std::uint64_t, std::uint64_t>> gElsewhere;
std::size_t gNextStretch = 0;

// The work list's length after the last listing, all of it whole lines:
// the walk takes nothing beyond it.
std::uint64_t gWholeLength = 0;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The list file's lines' checksum, taken as they are read.
std::uint64_t gListHash = 0;

// Set when the run finishes an interrupted one: where its walk begins and
// which lines after that are done already.
bool gResuming = false;
Resume gResume;

// The next line of the list file on the line channel, as a listing takes
// it, its checksum chained into `hash`.
Text NextListLine(bool& first, std::uint64_t& hash, bool* zero = nullptr) {
  // A list file written with LF line ends has one pattern a line too.
  Text line = ReadLine(kLineChannel, LineEnds::AlsoLineFeed, zero);
  // Some editors begin a UTF-8 file with a byte-order mark: no part of
  // the first pattern.
  if (first && line.view().starts_with(kByteOrderMark))
    line = Text(line.view().substr(kByteOrderMark.size()));
  first = false;
  hash = Checksum("\n", Checksum(line.view(), hash));
  return line;
}

void NoteListedElsewhere(std::uint64_t begin, std::uint64_t end) {
  if (!gElsewhere.empty() && gElsewhere.back().second == begin)
    gElsewhere.back().second = end;
  else if (end > begin)
    gElsewhere.emplace_back(begin, end);
}

// The walk asks in rising order of offsets.
bool ListedElsewhere(std::uint64_t offset) {
  while (gNextStretch < gElsewhere.size() && offset >= gElsewhere[gNextStretch].second) ++gNextStretch;
  return gNextStretch < gElsewhere.size() && offset >= gElsewhere[gNextStretch].first;
}

// The entries the scratch names stand for: the exact spelling, and the one an
// open of that name finds.
std::vector<FileFacts> ScratchFiles(std::string_view name) {
  std::vector<FileFacts> files;
  if (std::optional<std::string> path = CurrentDirectoryEntry(name)) files.push_back(TargetFacts(*path));
  ChannelNameCheck check = CheckChannelName(Text(name));
  if (check.error == RunError::None && !check.device) files.push_back(TargetFacts(check.fullName));
  return files;
}

// A list file that is a scratch file would be emptied or deleted under the
// run; a standard output or error that is the work list would be read back as
// names and grow for ever. Either ends the run before anything is written.
void RefuseScratchConflicts() {
  std::vector<FileFacts> workList = ScratchFiles(kWorkListName);
  std::vector<FileFacts> scratch = workList;
  for (const FileFacts& f : ScratchFiles(kHoldingName)) scratch.push_back(f);

  const ChannelNameCheck& list = ListFileCheck();
  if (list.error == RunError::None && !list.device) {
    // Also when it is not there yet: the run would make it and read that.
    for (std::string_view name : {kWorkListName, kHoldingName})
      if (list.fullName == CurrentDirectoryEntry(name)) RaiseRunError(RunError::FileAlreadyOpen);
    // A link is looked through; any other entry, or none, is its own target.
    FileFacts listFile = list.facts.symbolicLink ? TargetFacts(list.fullName) : list.facts;
    for (const FileFacts& f : scratch)
      if (SameFile(listFile, f)) RaiseRunError(RunError::FileAlreadyOpen);
  }
  for (const FileFacts& f : workList)
    if (IsStandardStreamFile(f)) RaiseRunError(RunError::FileAlreadyOpen);
}

// Another user could put names of their choosing in it, or swap it for a
// link to a file of ours just before a child opens it by name.
void RefuseUnlessOwn(Ownership own) {
  if (own == Ownership::Own) return;
  std::string_view why = own == Ownership::OtherOwner ? refused::kOtherOwner : refused::kOthersMayWrite;
  PrintText(Text(kWorkListRefused) + Text(why));
  RaiseRunError(RunError::PathFileAccessError);
}

// What the line channel was just opened on: an empty file ends the run.
void EndIfEmpty() {
  if (AtEndOfFile(kLineChannel)) {
    PrintText(kEmptyFile);
    EndProgram();
  }
}

// A batch's files each hold two handles (the file and its copy) from their
// preparing to the batch's flush; a few stay free for the rest of the run.
constexpr int kHandlesLeftFree = 16;
int BatchSize() { return std::min(BatchFilesAtMost, (SpareHandles() - kHandlesLeftFree) / 3); }
// A writer that opens a file prepared ahead waits until the file's turn:
// the batch ends once its copies hold this much, so the turn comes soon.
constexpr std::uint64_t kBatchBytesAtMost = 64 << 20;

struct Turn {
  std::uint64_t offset = 0;
  Text line;
  bool elsewhere = false;
  bool prepared = false;
  AheadCopy copy;
};

}  // namespace

void HoldWorkList(const std::string& exact, std::string_view firstBytes) {
  RefuseUnlessOwn(HoldFile(exact, kWorkListName, firstBytes));
}

std::optional<std::uint64_t> ListFileChecksum() {
  const ChannelNameCheck& check = ListFileCheck();
  if (check.error != RunError::None || check.device || !NameFacts(check.fullName).regular)
    return std::nullopt;
  OpenChannel(ListFileName, kLineChannel, -1, Input);
  std::uint64_t hash = Checksum("");
  bool first = true;
  while (!AtEndOfFile(kLineChannel)) NextListLine(first, hash);
  CloseChannel({kLineChannel});
  return hash;
}

void BuildWorkList() {
  RefuseScratchConflicts();
  // A second run here would empty the work list this one is reading, or
  // finish the same interrupted run.
  LockCurrentDirectory();
  // The work list is only ever the regular file of exactly its spelling: a
  // link, FIFO or directory there is neither followed nor opened, and a
  // user's own file of another letter case is not emptied.
  std::optional<std::string> exact = CurrentDirectoryEntry(kWorkListName);
  if (!exact || !ClaimScratchName(*exact, Text(kWorkListName), kWorkListChannel))
    RaiseRunError(RunError::PathFileAccessError);
  // Also one this user cannot open; the hold looks again at what it opens.
  RefuseUnlessOwn(OwnershipOfName(*exact));
  gElsewhere.clear();
  gNextStretch = 0;
  gResume = Resume{};
  // A run stopped part-way here is finished first, from its own work list.
  gResuming = FinishInterruptedRun(*exact, gResume, gElsewhere, gWholeLength);
  if (gResuming) return;
  // Held by one descriptor from here on: every listing in this process
  // appends through it and the walk reads it, so a link or another file put
  // in its place later is never written or read.
  HoldWorkList(*exact, "\r\n");
  gWholeLength = CheckHeldFile();
  OpenChannel(ListFileName, kLineChannel, -1, Input);
  EndIfEmpty();
  gListHash = Checksum("");
  bool first = true;
  do {
    bool zero = false;
    CurrentLine = NextListLine(first, gListHash, &zero);
    // No name holds a zero byte: without it the line would name another
    // file. A list in UTF-16 holds one in every character.
    if (zero) RaiseRunError(RunError::BadFileName);
    if (CurrentLine != Text()) {
      // A backslash is a separator, unless the line is a file's own name.
      bool elsewhere = HasDirectoryPart(CurrentLine.view()) && !FileOfCurrentDirectory(CurrentLine);
      RunShellCommand(Text(kListCommand) + CurrentLine + Text(kAppendToWorkList));
      // A stop meanwhile ends the run with its status, whatever a child it
      // had to end left under the name.
      PollStopRequest();
      // A listing cut short has ended the run by now; what stays to be seen
      // is whether the name is still the held file, and (after a child)
      // whether the listing ended its last line.
      std::uint64_t before = gWholeLength;
      gWholeLength = CheckHeldFile();
      if (elsewhere) NoteListedElsewhere(before, gWholeLength);
    }
    PollStopRequest();
  } while (!AtEndOfFile(kLineChannel));
  CloseChannel({kLineChannel});
  EndListings();
}

void WalkWorkList() {
  if (!gResuming) SaveWorkListFacts(gElsewhere, gWholeLength, gListHash);
  BeginRun();
  OpenHeldForLines(kLineChannel);
  EndIfEmpty();
  auto more = [] { return !AtEndOfFile(kLineChannel) && InputOffset(kLineChannel) < gWholeLength; };
  // Finishing a run: its walk goes on where its record says, past the files
  // it had done.
  std::size_t nextDone = 0;
  auto done = [&nextDone](std::uint64_t offset) {
    while (nextDone < gResume.done.size() && gResume.done[nextDone] < offset) ++nextDone;
    return nextDone < gResume.done.size() && gResume.done[nextDone] == offset;
  };
  if (gResuming)
    while (more() && InputOffset(kLineChannel) < gResume.resumeAt) ReadLine(kLineChannel);
  std::vector<Turn> batch;
  std::optional<Turn> again;
  do {
    // The copies of the next files are built first, in the run's directory,
    // nothing changing under the listed names or on the console; a stop
    // meanwhile ends the run with no file in hand.
    batch.clear();
    std::vector<FileFacts> taken;
    const int most = BatchSize();
    std::uint64_t bytes = 0;
    bool ends = false;
    do {
      Turn turn;
      if (again) {
        turn = std::move(*again);
        again.reset();
      } else {
        turn.offset = InputOffset(kLineChannel);
        turn.elsewhere = ListedElsewhere(turn.offset);
        turn.line = ReadLine(kLineChannel);
        if (gResuming && done(turn.offset)) continue;
        turn.prepared = !turn.elsewhere && turn.line != Text();
      }
      if (turn.prepared) {
        turn.copy = PrepareTag(turn.line, taken);
        // A file the batch holds already is tagged again in the next one,
        // on the first tag.
        if (turn.copy.state == AheadCopy::State::Again) {
          again = std::move(turn);
          break;
        }
        if (turn.copy.state == AheadCopy::State::Ready) {
          taken.push_back(turn.copy.before);
          bytes += turn.copy.before.size;
          NoteInFlight({turn.offset, turn.copy.made.inode, turn.copy.made.size, turn.copy.head},
                       turn.copy.copyAside);
        }
        ends = bytes >= kBatchBytesAtMost;
      }
      batch.push_back(std::move(turn));
      PollStopRequest();
    } while (!ends && static_cast<int>(taken.size()) < most && more());

    for (const Turn& turn : batch) {
      CurrentLine = turn.line;
      PrintText(CurrentLine);
      // A stop waits for the file being tagged, so no file is left half-tagged.
      if (turn.line != Text()) {
        if (turn.elsewhere)
          Notice(notice::kElsewhere);
        else
          FinishTag(turn.copy);
      }
      PollStopRequest();
    }
    // The batch's exchanges durable before what they freed is removed.
    EndBatch(again ? again->offset : InputOffset(kLineChannel));
  } while (again || more());
  EndRun();
}

}  // namespace fz
