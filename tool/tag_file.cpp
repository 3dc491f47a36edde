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

// The file stays as it is: the channels of this call are closed (a number
// that names none is passed over) and the user is told why.
void PassOver(std::string_view why) {
  CloseChannel({kFileChannel, kHoldingChannel});
  Notice(why);
}

using notice::kChanged;
using notice::kHoldingChanged;
using notice::kWriting;

struct Found {
  std::string path;  // absolute, spelt as on disk
  FileFacts facts;
};

// The file that `name` means when it is a valid channel name for a regular
// file of the current directory.
std::optional<Found> FileOfCurrentDirectory(const Text& name) {
  if (HasDirectoryPart(name.view())) return std::nullopt;
  ChannelNameCheck check = CheckChannelName(name);
  if (check.error != RunError::None || check.device) return std::nullopt;
  FileFacts facts = NameFacts(check.fullName);
  if (!facts.exists() || !facts.regular) return std::nullopt;
  return Found{check.fullName, facts};
}

std::string Sibling(const std::string& path, std::string_view name) {
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

// Whether a file is still what the copy began with.
bool Unchanged(const FileFacts& before, const FileFacts& now) {
  return SameFile(now, before) && now.size == before.size && now.modified == before.modified;
}

// False, with the copy left unfinished, as soon as a writer waits for a held
// file: it gets its way at once. `head` goes in front, in the first
// transfer's write. Past the first transfer the system copies the body where
// it can; a copy it refuses or ends short leaves the rest, and the end, to
// the transfers.
bool CopyRest(std::int16_t from, std::int16_t to, bool held, const Text& head = Text()) {
  Text bytes;
  std::int16_t transfer = kFirstTransfer;
  bool inSystem = true;
  do {
    if (held && ChannelWriterAnnounced(from)) {
      if (transfer == kFirstTransfer && !head.empty()) WriteBytes(to, head);
      return false;
    }
    if (transfer == kCopyTransfer && inSystem && (inSystem = CopyChannelInSystem(from, to, kSystemCopy))) continue;
    bytes = ReadBytes(transfer, from);
    WriteBytes(to, transfer == kFirstTransfer ? head + bytes : bytes);
    transfer = kCopyTransfer;
  } while (!AtEndOfFile(from));
  return true;
}

// Whether the entry of a full name is that file, links not followed.
bool Holds(const std::string& path, const FileFacts& file) { return SameFile(NameFacts(path), file); }

// The look just before the names change: the holding name must still be the
// copy made and the name the file copied, or another process's holding file
// or a save that came meanwhile would be moved where the next delete takes
// it. Empty when both are in place. What `last` names is looked at last, nearest the
// change.
enum class LookLast { Name, Holding };
std::string_view WhyNotInPlace(const std::string& path, const FileFacts& former, const std::string& holding,
                               const FileFacts& tagged, LookLast last) {
  auto holdingInPlace = [&] { return Holds(holding, tagged); };
  if (last == LookLast::Name && !holdingInPlace()) return kHoldingChanged;
  if (!Unchanged(former, NameFacts(path))) return kChanged;
  if (last == LookLast::Holding && !holdingInPlace()) return kHoldingChanged;
  return {};
}

// Where the file system cannot exchange names: the tagged copy replaces the
// name in one step, and the former content, still open on its channel, is
// written into a new holding file afterwards. What a replace takes from the
// name cannot be given back, so the look before it comes again after the refused
// exchange, the name last: a save there would be lost.
void ReplaceThenKeepFormer(const std::string& path, const FileFacts& former, const std::string& holding,
                           const FileFacts& tagged) {
  if (std::string_view why = WhyNotInPlace(path, former, holding, tagged, LookLast::Name); !why.empty())
    return PassOver(why);
  ReplaceName(holding, path);
  // Anything else under the name came after the replace: it stays.
  bool inPlace = Holds(path, tagged);
  if (inPlace)
    CloseChannel({kHoldingChannel});
  else
    CloseChannelKeepingFile(kHoldingChannel);
  if (OpenNewChannel(holding, kHoldingChannel)) {
    SetBinaryPosition(kFileChannel, 1);
    CopyRest(kFileChannel, kHoldingChannel, false);
    SetChannelPermissions(kHoldingChannel, former.permissions);
    CloseChannelKeepingFile(kHoldingChannel);
  }
  // The file is under no name now; the name on disk may still point at it.
  CloseChannelKeepingFile(kFileChannel);
  if (!inPlace) Notice(kChanged);
}

bool WriterWaits(const AheadCopy& c) { return c.held && ChannelWriterWaiting(kFileChannel); }

// The checks before the file is opened; empty when they pass. Scratch names
// are never asked about.
std::string_view Checked(const Text& name, AheadCopy& c) {
  std::optional<Found> file = FileOfCurrentDirectory(name);
  if (!file) return notice::kNotHere;
  // Written to while the run goes on: tagged, it would be replaced under
  // the run's own output.
  if (IsStandardStreamFile(file->facts)) return notice::kOwnOutput;
  c.path = file->path;
  c.holding = Sibling(c.path, kHoldingName);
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
  if ((c.made.owner != before.owner || c.made.group != before.group) &&
      !SetChannelOwner(kHoldingChannel, before.owner, before.group))
    return notice::kOwner;

  if (!CopyRest(kFileChannel, kHoldingChannel, c.held, Text(kTag))) return kWriting;
  // After the content (a write takes off security.capability) and before the
  // bits (an access list sets the group bits); a copy that would grant other
  // access than the file is not tagged.
  switch (CopyChannelAttributes(kFileChannel, kHoldingChannel)) {
    case AttributesKept::All: break;
    case AttributesKept::NotTheAccessList: return notice::kAccessList;
    case AttributesKept::NotEveryAttribute: return notice::kAttributes;
  }
  SetChannelPermissions(kHoldingChannel, before.permissions);
  // The system drops a bit it will not grant (setgid for a group the runner
  // is not in) without a word.
  if (ChannelFileFacts(kHoldingChannel).permissions != before.permissions)
    return notice::kPermissions;
  return {};
}

// With the durable copy under the holding name on the holding channel and
// the file on its own: the look before, the exchange, the look after.
void ExchangeCopy(const AheadCopy& c) {
  const std::string& path = c.path;
  const std::string& holding = c.holding;
  const FileFacts& before = c.before;
  const FileFacts& made = c.made;
  auto writerWaits = [&c] { return WriterWaits(c); };
  // A change that another process made meanwhile, or wants to make, wins
  // over the tag.
  if (writerWaits()) return PassOver(kWriting);
  // The holding name last: a save that lands on the name from here on is put
  // back by the look after the exchange, another process's holding file
  // would not be.
  if (std::string_view why = WhyNotInPlace(path, before, holding, made, LookLast::Holding); !why.empty())
    return PassOver(why);
  switch (ExchangeNames(holding, path)) {
    case SwapOutcome::Swapped:
      NamesExchanged = true;
      break;
    case SwapOutcome::Missing:
      return PassOver(kChanged);
    case SwapOutcome::NotSupported:
      return ReplaceThenKeepFormer(path, before, holding, made);
  }
  // The look just after, the name first. With the copy under the name, a
  // holding file that is not the former file is a save the exchange moved
  // there; and a writer that found the file under its name before the
  // exchange may have written to it since the check, or wait to: those bytes
  // would be under the holding name too, which the next delete takes. The
  // names go back, each to what it held. Anything but the copy under the
  // name came after the exchange (a save, or the name removed): it stays as
  // it is; so does a holding file removed since.
  bool copyUnderName = Holds(path, made);
  FileFacts nowHolding = NameFacts(holding);
  bool otherHeld = nowHolding.exists() && !SameFile(nowHolding, before);
  bool waiting = writerWaits();
  bool undo = copyUnderName && (otherHeld || waiting || !Unchanged(before, ChannelFileFacts(kFileChannel)));
  bool back = false;
  if (undo) {
    SwapOutcome outcome = ExchangeNames(holding, path);
    // The holding file removed meanwhile: nothing is left to put back.
    if (outcome == SwapOutcome::NotSupported) RaiseRunError(RunError::PathFileAccessError);
    back = outcome == SwapOutcome::Swapped;
  }
  // Both files have been under the file's name since the last flush.
  if (copyUnderName && !undo)
    CloseChannel({kHoldingChannel});
  else
    CloseChannelKeepingFile(kHoldingChannel);
  CloseChannelKeepingFile(kFileChannel);
  if (undo || !copyUnderName) Notice(waiting && back ? kWriting : kChanged);
}

void DeleteHolding(const std::string& holding) {
  // The delete would take another spelling of the holding name, a user's own
  // file, when this one is missing; one of this spelling is there for it to
  // take.
  if (ClaimScratchName(holding, Text(kHoldingName), kHoldingChannel)) RunShellCommand(Text(kDeleteHolding));
  // A stop that came while the command ran (a terminal's Ctrl-C reaches an
  // interpreter child too) ends the run here, before the file is touched.
  PollStopRequest();
}

AheadCopy PassedOver(AheadCopy& c, std::string_view why) {
  CloseChannel({kFileChannel, kHoldingChannel});
  c.state = AheadCopy::State::PassedOver;
  c.why = why;
  return c;
}

}  // namespace

void TagFile(const Text& name) {
  // The work list may name the scratch files themselves; tagging them would
  // eat the list being read or copy the holding file onto itself.
  if (IsScratchName(name)) return;
  AheadCopy c;
  if (std::string_view why = Checked(name, c); !why.empty()) return Notice(why);
  DeleteHolding(c.holding);
  if (std::string_view why = OpenAndHold(c); !why.empty()) return PassOver(why);
  // Only a file made here and now can become the tagged file: whatever else
  // holds the holding name is not ours to write through.
  if (!OpenNewChannel(c.holding, kHoldingChannel)) return PassOver(notice::kHoldingThere);
  if (std::string_view why = BuildCopy(c); !why.empty()) return PassOver(why);
  SyncChannel(kHoldingChannel);
  ExchangeCopy(c);
}

AheadCopy PrepareTag(const Text& name, const std::vector<FileFacts>& taken) {
  AheadCopy c;
  if (IsScratchName(name)) {
    c.state = AheadCopy::State::Silent;
    return c;
  }
  if (std::string_view why = Checked(name, c); !why.empty()) return PassedOver(c, why);
  // From here on its turn begins with the delete, as TagFile's does.
  c.deletes = true;
  if (std::string_view why = OpenAndHold(c); !why.empty()) return PassedOver(c, why);
  // A file the batch has already: its second tag builds on the first.
  for (const FileFacts& f : taken)
    if (SameFile(f, c.before)) {
      CloseChannel({kFileChannel});
      c.state = AheadCopy::State::Later;
      return c;
    }
  if (!OpenUnnamedChannel(c.holding, kHoldingChannel)) {
    CloseChannel({kFileChannel});
    c.state = AheadCopy::State::Later;
    return c;
  }
  if (std::string_view why = BuildCopy(c); !why.empty()) return PassedOver(c, why);
  c.file = SetChannelAside(kFileChannel);
  c.copy = SetChannelAside(kHoldingChannel);
  c.state = AheadCopy::State::Ready;
  return c;
}

void FinishTag(const Text& name, const AheadCopy& c, bool& durable) {
  switch (c.state) {
    case AheadCopy::State::Silent: return;
    case AheadCopy::State::PassedOver:
      if (c.deletes) DeleteHolding(c.holding);
      return Notice(c.why);
    case AheadCopy::State::Later: return TagFile(name);
    case AheadCopy::State::Ready: break;
  }
  DeleteHolding(c.holding);
  TakeChannelBack(c.file, kFileChannel);
  TakeChannelBack(c.copy, kHoldingChannel);
  // One flush for the data of every copy of the batch, before the first of
  // them takes a name.
  if (!durable) SyncChannelFileSystem(kHoldingChannel);
  durable = true;
  if (!LinkChannel(kHoldingChannel)) return PassOver(notice::kHoldingThere);
  ExchangeCopy(c);
}

}  // namespace fz
