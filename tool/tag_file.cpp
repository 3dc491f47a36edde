#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/shell.h"
#include "runtime/text_lines.h"
#include "tool/tool.h"

namespace fz {

namespace {

// A copy transfer: the largest a text value holds.
constexpr std::int16_t kCopyTransfer = 32767;
// "RENAME " + name + " TEMP.TMP" must fit one interpreter line.
constexpr std::size_t kLongestName = kMaxCommandLength - 16;

bool IsScratchName(const Text& name) {
  return EqualIgnoringAsciiCase(name.view(), "TEMP.DIR") || EqualIgnoringAsciiCase(name.view(), "TEMP.TMP");
}

void Notice(std::string_view why) { PrintText(Text("  passed over: ") + Text(why)); }

constexpr std::string_view kKept = "  not put back: its former content is in TEMP.TMP";

// The absolute path of `name` when it is a valid channel name for a regular
// file of the current directory, spelt exactly as on disk.
std::optional<std::string> FileOfCurrentDirectory(const Text& name) {
  if (name.view().find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  ChannelNameCheck check = CheckChannelName(name);
  if (check.error != 0 || check.device) return std::nullopt;
  std::optional<std::string> directory = Os().files->CurrentDirectory();
  if (!directory) return std::nullopt;
  std::string path = *directory + (directory->back() == '/' ? "" : "/") + std::string(name.view());
  FileFacts facts = Os().files->Stat(path, /*followLinks=*/false);
  if (!facts.exists() || !facts.regular) return std::nullopt;
  return path;
}

std::string Sibling(const std::string& path, std::string_view name) {
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

// The holding file must go back under the name. When it cannot, it is the
// only copy and the next "DEL TEMP.TMP" would remove it, so the run ends here.
// Unless `surelyHeld`, a name that is there or a holding file that is not
// means the file never moved.
void MoveBack(const std::string& holding, const std::string& path, bool surelyHeld) {
  FileFailure f = Os().files->RenameNoReplace(holding, path);
  if (f == FileFailure::None) return;
  if (!surelyHeld && (f == FileFailure::AlreadyExists || f == FileFailure::FileNotFound)) return;
  PrintText(kKept);
  if (IsDeviceFault(f)) DeviceFaultHandler(f);
  RaiseRunError(f == FileFailure::AlreadyExists ? 58 : 75);
}

// After a failure (its report written): only the file this call made may be
// removed to free the name; anything else stays, and the user is told where
// the content is. Raises nothing, so the failure's own end goes on.
void PutBack(const std::string& path, const std::string& holding,
             const std::optional<FileFacts>& made, const Text& kept) {
  FileFacts now = Os().files->Stat(path, false);
  bool ours = now.exists() && now.regular &&
              (made ? now.device == made->device && now.inode == made->inode : now.size == 0);
  bool free = !now.exists() || (ours && Os().files->Remove(path) == FileFailure::None);
  if (!free || Os().files->RenameNoReplace(holding, path) != FileFailure::None) PrintText(kept);
}

}  // namespace

void TagFile(const Text& name) {
  // The work list may name the scratch files themselves; tagging them would
  // eat the list being read or copy the holding file onto itself.
  if (IsScratchName(name)) return;
  if (name.size() > kLongestName) {
    Notice("name too long for the rename");
    return;
  }
  std::optional<std::string> path = FileOfCurrentDirectory(name);
  if (!path) {
    Notice("not a file of the current directory");
    return;
  }
  const std::string holding = Sibling(*path, "TEMP.TMP");

  RunShellCommand("DEL TEMP.TMP");
  RunShellCommand(Text("RENAME ") + name + Text(" TEMP.TMP"));

  // Only a name surely gone with a file in its place counts as moved; a look
  // that fails must not lead to an open of a file that is still there.
  FileFacts left = Os().files->Stat(*path, false);
  FileFacts held = Os().files->Stat(holding, false);
  if (left.failure != FileFailure::FileNotFound || !held.exists() || !held.regular) {
    if (!left.exists() && (held.regular || !held.exists())) MoveBack(holding, *path, false);
    Notice("it could not be moved aside");
    return;
  }
  // The open below finds an existing file under any spelling of the name; one
  // that differs only in case would be overwritten, so the move is undone.
  if (Os().files->Stat(Os().files->MatchNameCase(*path), false).exists()) {
    MoveBack(holding, *path, true);
    Notice("another file has the same name in other letter case");
    return;
  }

  // Built before the copy, so that a failure for want of room can still say it.
  const Text kept = kKept;
  std::optional<FileFacts> made;
  try {
    OpenChannel(name, 1, -1, Binary);
    // Only a new file under this very name may be written: a look above that
    // failed may have let the open find another.
    FileFacts opened = ChannelFileFacts(1);
    if (FindChannel(1)->fullName != *path || opened.size != 0) RaiseRunError(58);
    made = opened;
    OpenChannel("TEMP.TMP", 2, -1, Binary);
    Text tag = "%AO";
    WriteBytes(1, 1, tag);
    Text bytes;
    do {
      bytes = ReadBytes(kCopyTransfer, 2);
      WriteBytes(1, bytes);
    } while (!AtEndOfFile(2));
    // The new file is the runner's; give it back to the file's owner where the
    // system lets us (root can, anyone else tags their own files). Before the
    // permission bits, which a change of owner would clear in part.
    if (opened.owner != held.owner || opened.group != held.group)
      SetChannelOwner(1, held.owner, held.group);
    SetChannelPermissions(1, held.permissions);
    // The next "DEL TEMP.TMP" removes the only other copy.
    SyncChannel(1);
    CloseChannel({1});
    CloseChannel({2});
  } catch (...) {
    PutBack(*path, holding, made, kept);
    throw;
  }
}

}  // namespace fz
