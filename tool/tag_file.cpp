// Tagging one file: its tagged copy built in the run's directory, made
// durable, then exchanged with the file's name in one step.
//
// The calling sequence, for each batch of the work list (WalkWorkList):
//
//   BeginRun()        once a run: nothing of it on disk yet
//   PrepareTag()      ahead, for each file of the batch, nothing told and no
//                     listed name changed: the checks, the file opened and
//                     held against writers, its copy built under a new name
//                     of the run's directory; both channels set aside
//   NoteInFlight()    for a Ready copy: the record will name it
//   FinishTag()       at each file's turn, after its echo: the delete of the
//                     holding file, the batch made durable before its first
//                     exchange (MakeBatchDurable), the exchange with its
//                     looks before and after (ExchangeCopy)
//   EndBatch()        the exchanges durable, then what they freed removed
//   EndRun()          after the last batch: the run's directory removed
//
// Not batched, TagFile() does all of it for one file, a batch of its own.
//
// PrepareTag leaves a file in one of four states (AheadCopy::State):
//
//   Silent      a scratch name; its turn does nothing
//   PassedOver  a check failed or the copy could not be built, its channels
//               closed (MarkPassedOver); its turn deletes the holding file
//               when the name passed the checks, then tells why
//   Again       the batch holds the file already; it begins the next batch,
//               its second tag built on the first
//   Ready       the copy built; its turn deletes the holding file, takes the
//               file's channel back, makes the batch durable and exchanges
//
// A Ready file's turn ends with the file tagged (its former content to the
// holding name, or kept in the run's directory as the holding file when the
// delete runs in this process); passed over at once (PassOverNow: the
// holding name taken by a directory, link or device, a writer waiting, the
// file changed, a mount on its name); the exchange undone (a save, a writer
// or a change seen just after it); or, where names cannot be exchanged, the
// copy renamed over the name after the former content got a second name
// (ReplaceThenKeepFormer).
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/copy_channels.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/file_names.h"
#include "runtime/run_files.h"
#include "runtime/shell.h"
#include "runtime/stop_request.h"
#include "runtime/text_lines.h"
#include "tool/facts.h"
#include "tool/tool.h"

namespace fz {

void Notice(std::string_view why) { PrintText(Text(kPassedOver) + Text(why)); }

namespace {

// Copy transfers stay within what a text value holds (32,767 bytes) and,
// after a first one that ends where the tag's page does, write whole pages:
// the system stores page-aligned writes markedly faster.
constexpr std::int16_t kPage = 4096;
constexpr std::int16_t kFirstTransfer = static_cast<std::int16_t>(kPage - kTag.size());
constexpr std::int16_t kCopyTransfer = 7 * kPage;
// What the system copies of the body at a time, where it can: a writer that
// comes meanwhile waits for at most this much.
constexpr std::int32_t kSystemCopy = 4 << 20;

// At the file's turn: it stays as it is, the channels of this call are
// closed (a number that names none is passed over) and the user is told why.
void PassOverNow(std::string_view why) {
  CloseChannel({kFileChannel, kHoldingChannel});
  Notice(why);
}

using notice::kChanged;
using notice::kCopyChanged;
using notice::kWriting;

bool SameContent(const FileFacts& before, const FileFacts& now) {
  return SameFile(now, before) && now.size == before.size && now.modified == before.modified;
}

// Whether a file is still what the copy began with. The change time moves
// with any change of its facts too (bits, owner, attributes, access list),
// which the copy would otherwise undo.
bool Unchanged(const FileFacts& before, const FileFacts& now) {
  return SameContent(before, now) && now.changed == before.changed;
}

// The same once the file has been moved or given a further name, which
// moves its change time: what a change of its facts would show otherwise.
bool UnchangedButMoved(const FileFacts& before, const FileFacts& now) {
  return SameContent(before, now) && now.permissions == before.permissions && now.owner == before.owner &&
         now.group == before.group;
}

// False, with the copy left unfinished, as soon as a writer waits for a held
// file: it gets its way at once. `head` goes in front, in the first
// transfer's write, and `first` (when given) gets the checksum of what that
// write stored. Past the first transfer the system copies the body where it
// can; a copy it refuses or ends short leaves the rest, and the end, to the
// transfers. A held file's `size` is known (no writer can change it): when
// the first transfer takes it all, no read looks for the end, and `whole`
// gets the bytes written.
bool CopyRest(std::int16_t from, std::int16_t to, bool held, const Text& head = Text(),
              std::uint64_t* first = nullptr, std::int64_t size = -1, std::int64_t* whole = nullptr) {
  Text bytes;
  // Only a short one: the first transfer takes the whole file.
  const bool known = held && size >= 0 && size < kFirstTransfer;
  std::int16_t transfer = known ? static_cast<std::int16_t>(size) : kFirstTransfer;
  bool firstPage = true, inSystem = true;
  do {
    if (held && ChannelWriterAnnounced(from)) {
      if (firstPage && !head.empty()) WriteBytes(to, head);
      return false;
    }
    if (!firstPage && inSystem && (inSystem = CopyChannelInSystem(from, to, kSystemCopy))) continue;
    bytes = transfer > 0 ? ReadBytes(transfer, from) : Text();
    if (firstPage) {
      Text page = head + bytes;
      if (first) *first = PageChecksum(page.view());
      WriteBytes(to, page);
      // All of it, as known: no read needs to find the end.
      if (known && bytes.size() == static_cast<std::size_t>(size)) {
        if (whole) *whole = static_cast<std::int64_t>(page.size());
        return true;
      }
    } else {
      WriteBytes(to, bytes);
    }
    firstPage = false;
    transfer = kCopyTransfer;
  } while (!AtEndOfFile(from));
  return true;
}

// Whether the entry of a full name is that file, links not followed.
bool Holds(const std::string& path, const FileFacts& file) { return SameFile(NameFacts(path), file); }

// The look just before a replace of the name: the copy must still be under
// its name and the file under its own, the name looked at last, nearest the
// change, or a save that came meanwhile would be lost. Empty when both are in
// place. A file given a further name (`linked`) has a new change time.
std::string_view WhyNotInPlace(const AheadCopy& c, bool linked) {
  if (!Holds(c.copy, c.made)) return kCopyChanged;
  FileFacts now = NameFacts(c.path);
  if (!(linked ? UnchangedButMoved(c.before, now) : Unchanged(c.before, now))) return kChanged;
  return {};
}

// The former content, out of the file's name now, goes under the holding
// name, where the next delete takes it; never over another process's file
// there, which stays (the former content then goes with the run's directory).
// Set while the file's turn has told already that the holding name is
// another process's.
bool gToldKept = false;

void FormerToHolding(const std::string& former, const FileFacts& facts) {
  // The delete in this process takes it where it is.
  if (ShellRunsInProcess()) return KeepAsHolding(former, facts);
  switch (MoveEntry(former, HoldingPath())) {
    case MoveOutcome::Moved:
      HoldingExpected() = facts;
      return;
    case MoveOutcome::TargetThere:
      RemoveAfterFlush(former);
      if (!gToldKept) PrintText(kHoldingKept);
      return;
    case MoveOutcome::Missing:
      return;
  }
}

// Where the file system cannot exchange names: the former content gets a
// second name in the run's directory, then the tagged copy replaces the file's
// name in one step, so the former never loses its last name before the
// flush. Where a file has one name only, the former content, still open on
// its channel, is written into a new holding file instead. What a replace
// takes from the name cannot be given back, so the look before it comes
// again after the refused exchange, the name last: a save there would be lost.
void ReplaceThenKeepFormer(const AheadCopy& c) {
  RemoveAfterFlush(c.copy);
  std::string aside = NewRunName();
  bool linked = LinkEntry(c.path, aside);
  if (linked) RemoveAfterFlush(aside);
  if (linked && !Holds(aside, c.before)) return PassOverNow(kChanged);
  if (std::string_view why = WhyNotInPlace(c, linked); !why.empty()) return PassOverNow(why);
  ReplaceName(c.copy, c.path);
  // Anything else under the name came after the replace: it stays.
  bool inPlace = Holds(c.path, c.made);
  if (linked) {
    FormerToHolding(aside, c.before);
  } else {
    // The delete that made room took the holding file, once its own
    // exchange was durable.
    if (OpenNewChannel(HoldingPath(), kHoldingChannel)) {
      SetBinaryPosition(kFileChannel, 1);
      CopyRest(kFileChannel, kHoldingChannel, false);
      SetChannelPermissions(kHoldingChannel, c.before.permissions);
      HoldingExpected() = ChannelFileFacts(kHoldingChannel);
      CloseChannel({kHoldingChannel});
    } else if (!gToldKept) {
      PrintText(kHoldingKept);
    }
    // Under no name now but on the disk, until the flush.
    SyncCurrentDirectory();
  }
  CloseChannel({kFileChannel});
  if (!inPlace) Notice(kChanged);
}

bool WriterWaits(const AheadCopy& c) { return c.held && ChannelWriterAnnounced(kFileChannel); }

// The checks before the file is opened; empty when they pass. Scratch names
// are never asked about.
std::string_view Checked(const Text& name, AheadCopy& c) {
  std::optional<Found> file = FileOfCurrentDirectory(name);
  if (!file) return notice::kNotHere;
  // Written to while the run goes on: tagged, it would be replaced under
  // the run's own output.
  if (IsStandardStreamFile(file->facts)) return notice::kOwnOutput;
  c.path = file->path;
  c.before = file->facts;
  return {};
}

// The file opened on its channel and held against writers.
std::string_view OpenAndHold(AheadCopy& c) {
  ReadOpen opened = OpenChannelToRead(c.path, kFileChannel);
  // Waiting for the lease to be given up could take the system's whole grace
  // time (45 s by default); the holder has the file to itself until then.
  if (opened == ReadOpen::Leased) return notice::kLeased;
  if (opened == ReadOpen::Missing) return kChanged;
  const FileFacts listed = c.before;
  c.before = ChannelOpenFacts(kFileChannel);
  if (!SameFile(c.before, listed)) return kChanged;
  // Where the system allows it (the file's owner, a local file system), a
  // writer that opens the file from now on waits and is seen waiting; one
  // that has it open already could write at any time.
  WriterHold hold = HoldChannelAgainstWriters(kFileChannel);
  if (hold == WriterHold::InUse) return kWriting;
  c.held = hold == WriterHold::Held;
  return {};
}

// The tagged copy built in the new file on the holding channel, all but
// its durability.
std::string_view BuildCopy(AheadCopy& c) {
  // The new file is the runner's; it must not change hands, so it goes to the
  // file's owner and group where the system lets us (root can, anyone else
  // tags their own files), before the permission bits, which a change of
  // owner would clear in part.
  c.made = ChannelOpenFacts(kHoldingChannel);
  const FileFacts& before = c.before;
  bool touched = false;
  if (c.made.owner != before.owner || c.made.group != before.group) {
    if (!SetChannelOwner(kHoldingChannel, before.owner, before.group)) return notice::kOwner;
    touched = true;
  }

  std::int64_t whole = -1;
  if (!CopyRest(kFileChannel, kHoldingChannel, c.held, Text(kTag), &c.head,
                static_cast<std::int64_t>(before.size), &whole))
    return kWriting;
  // After the content (a write takes off security.capability) and before the
  // bits (an access list sets the group bits); a copy that would grant other
  // access than the file is not tagged.
  switch (CopyChannelAttributes(kFileChannel, kHoldingChannel, &NewCopyAttributes(), &touched)) {
    case AttributesKept::All:
      break;
    case AttributesKept::NotTheAccessList:
      return notice::kAccessList;
    case AttributesKept::NotEveryAttribute:
      return notice::kAttributes;
  }
  // The copy was made with the file's bits as far as the umask let them.
  // Untouched since and written in one transfer, it is as its handle said,
  // with the bytes written; else the system is asked again.
  if (touched || whole < 0)
    c.made = ChannelFileFacts(kHoldingChannel);
  else
    c.made.size = static_cast<std::uint64_t>(whole);
  if (c.made.permissions != before.permissions) {
    SetChannelPermissions(kHoldingChannel, before.permissions);
    // The system drops a bit it will not grant (setgid for a group the
    // runner is not in) without a word.
    c.made = ChannelFileFacts(kHoldingChannel);
    if (c.made.permissions != before.permissions) return notice::kPermissions;
  }
  return {};
}

// With the durable copy under its name in the run's directory and the file
// on its channel: the look before, the exchange, the look after, and the
// former content to the holding name.
void ExchangeCopy(const AheadCopy& c) {
  auto writerWaits = [&c] { return WriterWaits(c); };
  // What stays under the copy's name goes after the flush: the copy itself,
  // or what an undone exchange put back there.
  auto passOver = [&c](std::string_view why) {
    RemoveAfterFlush(c.copy);
    PassOverNow(why);
  };
  // A change that another process made meanwhile, or wants to make, wins
  // over the tag.
  if (writerWaits()) return passOver(kWriting);
  // The copy is under the run's own name, which no other user can reach.
  if (!Unchanged(c.before, NameFacts(c.path))) return passOver(kChanged);
  switch (ExchangeNames(c.copy, c.path)) {
    case SwapOutcome::Swapped:
      break;
    case SwapOutcome::Missing:
      return passOver(kChanged);
    case SwapOutcome::Busy:
      return passOver(notice::kMounted);
    case SwapOutcome::NotSupported:
      return ReplaceThenKeepFormer(c);
  }
  // The look just after, the name first. With the copy under the name, a
  // file under the copy's old name that is not the former file is a save the
  // exchange moved there; and a writer that found the file under its name
  // before the exchange may have written to it since the check, or wait to.
  // The names go back, each to what it held. Anything but the copy under the
  // name came after the exchange (a save, or the name removed): it stays as
  // it is. What the exchange moved out tells of a change to the file
  // meanwhile, as its handle would.
  bool copyUnderName = Holds(c.path, c.made);
  FileFacts moved = NameFacts(c.copy);
  bool otherMoved = moved.exists() && !SameFile(moved, c.before);
  bool waiting = writerWaits();
  bool changed = SameFile(moved, c.before) && !UnchangedButMoved(c.before, moved);
  bool undo = copyUnderName && (otherMoved || waiting || changed);
  bool back = false;
  if (undo) {
    SwapOutcome outcome = ExchangeNames(c.copy, c.path);
    if (outcome == SwapOutcome::NotSupported) RaiseRunError(RunError::PathFileAccessError);
    back = outcome == SwapOutcome::Swapped;
  }
  CloseChannel({kFileChannel});
  // The former content moved out of the name, by the exchange, goes where
  // the design leaves it, whatever came under the name after.
  if (!undo && SameFile(moved, c.before)) FormerToHolding(c.copy, c.before);
  if (copyUnderName && !undo) return;
  RemoveAfterFlush(c.copy);
  Notice(waiting && back ? kWriting : kChanged);
}

enum class Holding { Free, Theirs, Taken };

// The holding file the delete takes, moved into the run's directory in one
// step: whatever is under the name then is the run's to look at, and
// another process's entry that came there at the last instant goes back
// under it (`outcome` then tells what it is). The run's own keeps that second
// name until the flush that makes its exchange durable.
int TakeHolding(const std::string& holding, const FileFacts& expected, Holding& outcome) {
  std::string aside = NewRunName();
  switch (MoveEntry(holding, aside)) {
    case MoveOutcome::Moved:
      break;
    case MoveOutcome::Missing:
      return ENOENT;
    case MoveOutcome::TargetThere:
      return EEXIST;
  }
  FileFacts moved = NameFacts(aside);
  if (moved.regular && SameFile(moved, expected)) {
    RemoveAfterFlush(aside);
    return 0;
  }
  // A directory, link or device there cannot take a former content.
  outcome = moved.exists() && !moved.regular ? Holding::Taken : Holding::Theirs;
  if (MoveEntry(aside, holding) != MoveOutcome::Moved)
    PrintText(Text(kHoldingKeptIn) + Text(KeepTheirs(aside)));
  return 0;
}

// What the holding name holds before the delete: another process's file
// there is kept, a directory, link or device there cannot take a former
// content. A child interpreter deletes by name, so what it takes is given a
// second name first; a delete that would take another spelling of the name,
// a user's own file, gets one of this spelling to take.
Holding LookBeforeDelete(const std::string& holding, FileFacts& expected, bool inProcess) {
  FileFacts there = NameFacts(holding);
  if (there.exists() && !there.regular) return Holding::Taken;
  if (there.exists() && !SameFile(there, expected)) return Holding::Theirs;
  if (there.exists() && !inProcess) {
    // The second name also tells whether it is still the one looked at.
    std::string aside = NewRunName();
    if (LinkEntry(holding, aside)) {
      RemoveAfterFlush(aside);
      if (!Holds(aside, expected)) return Holding::Theirs;
    } else {
      // One name a file here: the exchange that left it there is made
      // durable before the delete frees it.
      SyncCurrentDirectory();
    }
  }
  if (!there.exists()) {
    // Empty, and made only for the delete to take: with none of this
    // spelling there, DEL would take a file of another letter case, a
    // user's own temp.tmp.
    if (!ClaimScratchName(holding, Text(kHoldingName), kHoldingChannel)) return Holding::Taken;
    expected = NameFacts(holding);
  }
  return Holding::Free;
}

// The design's delete of the holding file, taking only what this run left
// there (at the first file, what was there when the run began); the former
// content it frees keeps a name in the run's directory until the flush that
// makes its exchange durable. Another process's file there is kept, with a
// notice.
Holding DeleteHolding() {
  const std::string& holding = HoldingPath();
  FileFacts& expected = HoldingExpected();
  Holding outcome = Holding::Free;
  gToldKept = false;
  const bool inProcess = ShellRunsInProcess();
  // In process, the run's own holding file in its directory is taken as it
  // is, and a file this run left under the name needs no look first: the
  // delete takes it by its move, and looks then.
  bool kept = inProcess && TakeKeptHolding();
  if (!kept && (!inProcess || !expected.exists() || !expected.regular))
    outcome = LookBeforeDelete(holding, expected, inProcess);
  if (outcome == Holding::Free) {
    if (inProcess)
      SetInProcessRemoval([&](const std::string& name) {
        if (name != holding) return -1;
        return kept ? 0 : TakeHolding(name, expected, outcome);
      });
    struct Unset {
      ~Unset() { SetInProcessRemoval(nullptr); }
    } unset;
    RunShellCommand(Text(kDeleteHolding));
    expected = FileFacts{.failure = FileFailure::FileNotFound};
  }
  if (outcome == Holding::Theirs) {
    PrintText(kHoldingKept);
    gToldKept = true;
  }
  // A stop that came while the command ran (a terminal's Ctrl-C reaches an
  // interpreter child too) ends the run here, before the file is touched.
  PollStopRequest();
  return outcome;
}

// Ahead of the file's turn: its channels closed and why it stays as it is
// kept, to be told at its turn (FinishTag).
AheadCopy MarkPassedOver(AheadCopy& c, std::string_view why) {
  CloseChannel({kFileChannel, kHoldingChannel});
  c.state = AheadCopy::State::PassedOver;
  c.why = why;
  return c;
}

}  // namespace

std::optional<Found> FileOfCurrentDirectory(const Text& name) {
  // A directory entry, byte for byte: no byte of it is a separator, a
  // wildcard or refused, and no other spelling stands in for it.
  std::string_view entry = name.view();
  constexpr std::string_view kNeverInAName("/\0", 2);
  if (entry.empty() || entry == "." || entry == ".." ||
      entry.find_first_of(kNeverInAName) != std::string_view::npos)
    return std::nullopt;
  std::optional<std::string> path = CurrentDirectoryEntry(entry);
  if (!path) return std::nullopt;
  FileFacts facts = NameFacts(*path);
  if (!facts.exists() || !facts.regular) return std::nullopt;
  return Found{*path, facts};
}

AheadCopy PrepareTag(const Text& name, const std::vector<FileFacts>& taken) {
  AheadCopy c;
  if (IsScratchName(name)) {
    c.state = AheadCopy::State::Silent;
    return c;
  }
  if (std::string_view why = Checked(name, c); !why.empty()) return MarkPassedOver(c, why);
  // From here on its turn begins with the delete.
  c.deletes = true;
  // A file the batch has already: its second tag builds on the first.
  for (const FileFacts& f : taken)
    if (SameFile(f, c.before)) {
      c.state = AheadCopy::State::Again;
      return c;
    }
  if (std::string_view why = OpenAndHold(c); !why.empty()) return MarkPassedOver(c, why);
  c.copy = NewRunName();
  // Only a file made here and now can become the tagged file.
  if (!OpenNewChannel(c.copy, kHoldingChannel, c.before.permissions))
    return MarkPassedOver(c, notice::kHoldingThere);
  if (std::string_view why = BuildCopy(c); !why.empty()) {
    RemoveAfterFlush(c.copy);
    return MarkPassedOver(c, why);
  }
  c.copyAside = SetChannelAside(kHoldingChannel);
  c.file = SetChannelAside(kFileChannel);
  c.state = AheadCopy::State::Ready;
  return c;
}

void FinishTag(const AheadCopy& c) {
  switch (c.state) {
    case AheadCopy::State::Silent:
    case AheadCopy::State::Again:
      return;
    case AheadCopy::State::PassedOver:
      if (c.deletes) DeleteHolding();
      return Notice(c.why);
    case AheadCopy::State::Ready:
      break;
  }
  const Holding holding = DeleteHolding();
  TakeChannelBack(c.file, kFileChannel);
  // The former content would have nowhere to go.
  if (holding == Holding::Taken) {
    RemoveAfterFlush(c.copy);
    return PassOverNow(notice::kHoldingThere);
  }
  MakeBatchDurable();
  ExchangeCopy(c);
}

void TagFile(const Text& name) {
  BeginRun();
  AheadCopy c = PrepareTag(name, {});
  if (c.state == AheadCopy::State::Ready) NoteInFlight({0, c.made.inode, c.made.size, c.head}, c.copyAside);
  FinishTag(c);
  EndBatch(0);
  EndRun();
}

}  // namespace fz
