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
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "tool/tool.h"

namespace fz {

namespace {

// Copy transfers stay within what a text value holds (32,767 bytes) and,
// after a first one that ends where the tag's page does, write whole pages:
// the system stores page-aligned writes markedly faster.
constexpr std::int16_t kPage = 4096;
constexpr std::int16_t kFirstTransfer = kPage - 3;
constexpr std::int16_t kCopyTransfer = 7 * kPage;
// What the system copies of the body at a time, where it can: a writer that
// comes meanwhile waits for at most this much.
constexpr std::int32_t kSystemCopy = 4 << 20;

void Notice(std::string_view why) { PrintText(Text("  passed over: ") + Text(why)); }

// The file stays as it is: the channels of this call are closed (a number
// that names none is passed over) and the user is told why.
void PassOver(std::string_view why) {
  CloseChannel({kFileChannel, kHoldingChannel});
  Notice(why);
}

constexpr std::string_view kChanged = "another process changed it meanwhile";
constexpr std::string_view kWriting = "another process writes to it";
constexpr std::string_view kHoldingChanged = "another process changed TEMP.TMP meanwhile";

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
// file: it gets its way at once. Past the first transfer the system copies
// the body where it can; a copy it refuses or ends short leaves the rest, and
// the end, to the transfers.
bool CopyRest(std::int16_t from, std::int16_t to, bool held) {
  Text bytes;
  std::int16_t transfer = kFirstTransfer;
  bool inSystem = true;
  do {
    if (held && ChannelWriterAnnounced(from)) return false;
    if (transfer == kCopyTransfer && inSystem && (inSystem = CopyChannelInSystem(from, to, kSystemCopy))) continue;
    bytes = ReadBytes(transfer, from);
    WriteBytes(to, bytes);
    transfer = kCopyTransfer;
  } while (!AtEndOfFile(from));
  return true;
}

// Whether the entry of a full name is that file, links not followed.
bool Holds(const std::string& path, const FileFacts& file) { return SameFile(NameFacts(path), file); }

// The look just before the names change: TEMP.TMP must still be the copy
// made and the name the file copied, or another process's TEMP.TMP or a save
// that came meanwhile would be moved where the next delete takes it. Empty
// when both are in place. What `last` names is looked at last, nearest the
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
// written into a new TEMP.TMP afterwards. What a replace takes from the name
// cannot be given back, so the look before it comes again after the refused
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

}  // namespace

void TagFile(const Text& name) {
  // The work list may name the scratch files themselves; tagging them would
  // eat the list being read or copy the holding file onto itself.
  if (IsScratchName(name)) return;
  std::optional<Found> file = FileOfCurrentDirectory(name);
  if (!file) {
    Notice("not a file of the current directory");
    return;
  }
  // Written to while the run goes on: tagged, it would be replaced under
  // the run's own output.
  if (IsStandardStreamFile(file->facts)) return Notice("this run's own output goes to it");
  const std::string& path = file->path;
  const std::string holding = Sibling(path, "TEMP.TMP");

  // The delete would take another spelling of TEMP.TMP, a user's own file,
  // when this one is missing; one of this spelling is there for it to take.
  if (ScratchNameFree(holding, Text("TEMP.TMP"), kHoldingChannel)) RunShellCommand("DEL TEMP.TMP");
  // A stop that came while the command ran (a terminal's Ctrl-C reaches an
  // interpreter child too) ends the run here, before the file is touched.
  PollStopRequest();

  ReadOpen opened = OpenChannelToRead(path, kFileChannel);
  // Waiting for the lease to be given up could take the system's whole grace
  // time (45 s by default); the holder has the file to itself until then.
  if (opened == ReadOpen::Leased) return Notice("another process holds a lease on it");
  if (opened == ReadOpen::Missing) return Notice(kChanged);
  const FileFacts before = ChannelFileFacts(kFileChannel);
  if (!SameFile(before, file->facts)) return PassOver(kChanged);
  // Where the system allows it (the file's owner, a local file system), a
  // writer that opens the file from now on waits and is seen waiting; one
  // that has it open already could write at any time.
  WriterHold hold = HoldChannelAgainstWriters(kFileChannel);
  if (hold == WriterHold::InUse) return PassOver(kWriting);
  const bool held = hold == WriterHold::Held;
  auto writerWaits = [held] { return held && ChannelWriterWaiting(kFileChannel); };
  // Only a file made here and now can become the tagged file: whatever else
  // holds the name TEMP.TMP is not ours to write through.
  if (!OpenNewChannel(holding, kHoldingChannel)) return PassOver("TEMP.TMP is still there");
  // The new file is the runner's; it must not change hands, so it goes to the
  // file's owner and group where the system lets us (root can, anyone else
  // tags their own files), before the permission bits, which a change of
  // owner would clear in part.
  FileFacts made = ChannelFileFacts(kHoldingChannel);
  if ((made.owner != before.owner || made.group != before.group) &&
      !SetChannelOwner(kHoldingChannel, before.owner, before.group))
    return PassOver("its owner or group cannot be kept");

  WriteBytes(kHoldingChannel, 1, Text("%AO"));
  if (!CopyRest(kFileChannel, kHoldingChannel, held)) return PassOver(kWriting);
  // After the content (a write takes off security.capability) and before the
  // bits (an access list sets the group bits); a copy that would grant other
  // access than the file is not tagged.
  switch (CopyChannelAttributes(kFileChannel, kHoldingChannel)) {
    case AttributesKept::All: break;
    case AttributesKept::NotTheAccessList: return PassOver("its access list cannot be kept");
    case AttributesKept::NotEveryAttribute: return PassOver("its extended attributes cannot be kept");
  }
  SetChannelPermissions(kHoldingChannel, before.permissions);
  // The system drops a bit it will not grant (setgid for a group the runner
  // is not in) without a word.
  if (ChannelFileFacts(kHoldingChannel).permissions != before.permissions)
    return PassOver("its permission bits cannot be kept");
  SyncChannel(kHoldingChannel);

  // A change that another process made meanwhile, or wants to make, wins
  // over the tag.
  if (writerWaits()) return PassOver(kWriting);
  // TEMP.TMP last: a save that lands on the name from here on is put back by
  // the look after the exchange, another process's TEMP.TMP would not be.
  if (std::string_view why = WhyNotInPlace(path, before, holding, made, LookLast::Holding); !why.empty())
    return PassOver(why);
  switch (ExchangeNames(holding, path)) {
    case SwapOutcome::Swapped:
      break;
    case SwapOutcome::Missing:
      return PassOver(kChanged);
    case SwapOutcome::NotSupported:
      return ReplaceThenKeepFormer(path, before, holding, made);
  }
  // The look just after, the name first. With the copy under the name, a
  // TEMP.TMP that is not the former file is a save the exchange moved there;
  // and a writer that found the file under its name before the exchange may
  // have written to it since the check, or wait to: those bytes would be
  // under TEMP.TMP too, which the next delete takes. The names go back, each
  // to what it held. Anything but the copy under the name came after the
  // exchange (a save, or the name removed): it stays as it is; so does a
  // TEMP.TMP removed since.
  bool copyUnderName = Holds(path, made);
  FileFacts nowHolding = NameFacts(holding);
  bool otherHeld = nowHolding.exists() && !SameFile(nowHolding, before);
  bool waiting = writerWaits();
  bool undo = copyUnderName && (otherHeld || waiting || !Unchanged(before, ChannelFileFacts(kFileChannel)));
  bool back = false;
  if (undo) {
    SwapOutcome outcome = ExchangeNames(holding, path);
    // TEMP.TMP removed meanwhile: nothing is left to put back.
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

}  // namespace fz
