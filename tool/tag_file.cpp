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

// Where the file system cannot exchange names: the tagged copy replaces the
// name in one step, and the former content, still open on its channel, is
// written into a new TEMP.TMP afterwards.
void ReplaceThenKeepFormer(const std::string& path, const std::string& holding, unsigned permissions) {
  CloseChannel({kHoldingChannel});
  ReplaceName(holding, path);
  if (OpenNewChannel(holding, kHoldingChannel)) {
    SetBinaryPosition(kFileChannel, 1);
    CopyRest(kFileChannel, kHoldingChannel, false);
    SetChannelPermissions(kHoldingChannel, permissions);
  }
  CloseChannel({kFileChannel});
  CloseChannel({kHoldingChannel});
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
  SetChannelPermissions(kHoldingChannel, before.permissions);
  SyncChannel(kHoldingChannel);

  // A change that another process made meanwhile, or wants to make, wins
  // over the tag.
  if (writerWaits()) return PassOver(kWriting);
  if (!Unchanged(before, NameFacts(path))) return PassOver(kChanged);
  switch (ExchangeNames(holding, path)) {
    case SwapOutcome::Swapped:
      break;
    case SwapOutcome::Missing:
      return PassOver(kChanged);
    case SwapOutcome::NotSupported:
      return ReplaceThenKeepFormer(path, holding, before.permissions);
  }
  // A writer that found the file under its name before the exchange may have
  // written to it since the check, or wait to: those bytes would be under
  // TEMP.TMP, which the next delete takes. The name goes back to them.
  bool waiting = writerWaits();
  if (waiting || !Unchanged(before, ChannelFileFacts(kFileChannel))) {
    if (ExchangeNames(holding, path) != SwapOutcome::Swapped) RaiseRunError(RunError::PathFileAccessError);
    return PassOver(waiting ? kWriting : kChanged);
  }
  CloseChannel({kFileChannel});
  CloseChannel({kHoldingChannel});
}

}  // namespace fz
