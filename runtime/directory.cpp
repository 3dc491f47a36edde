#include "runtime/directory.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/file_failures.h"
#include "runtime/stop_request.h"

namespace fz {

namespace {

FileHandle gLock = -1;

// Files kept open until the next flush, each with the layer that opened it.
std::vector<std::pair<FileSystem*, FileHandle>> gKept;
// How many are kept at most, a flush coming when they reach it; -1 until the
// first is kept. Room for a whole batch of the tool's copies made ahead (a
// file keeps one, two where names are replaced), so that a batch needs one
// flush; a few handles stay free for the opens of the next file.
int gKeepLimit = -1;
constexpr int kKeptAtMost = 512;
constexpr int kHandlesLeftFree = 16;

std::string CurrentOrRaise() {
  std::optional<std::string> cwd = Os().files->CurrentDirectory();
  if (!cwd) RaiseRunError(RunError::PathNotFound);
  return *cwd;
}

[[noreturn]] void RaiseNameFailure(FileFailure f) { RaiseRunError(RunErrorFor(FileOperation::Name, f)); }

}  // namespace

FZ_SERVICE std::optional<std::string> CurrentDirectoryEntry(std::string_view name) {
  FZ_TOOL_CALL();
  std::optional<std::string> dir = Os().files->CurrentDirectory();
  if (!dir) return std::nullopt;
  return *dir + (dir->back() == '/' ? "" : "/") + std::string(name);
}

FZ_SERVICE void LockCurrentDirectory() {
  FZ_TOOL_CALL();
  if (gLock >= 0) return;
  std::string cwd = CurrentOrRaise();
  OpenResult lock = Os().files->LockDirectory(cwd, false);
  if (lock.failure == FileFailure::SharingViolation) {
    PrintText("  waiting for another run in this directory");
    do {
      PollStopRequest();
      lock = Os().files->LockDirectory(cwd, true);
    } while (lock.failure == FileFailure::SharingViolation);
  }
  // Where the file system has no locks there is nobody to wait for.
  if (lock.failure == FileFailure::NotSupported) return;
  if (lock.failure != FileFailure::None) RaiseNameFailure(lock.failure);
  gLock = lock.handle;
}

void UnlockCurrentDirectory() {
  if (gLock >= 0) Os().files->Close(gLock);
  gLock = -1;
}

FZ_SERVICE SwapOutcome ExchangeNames(const std::string& a, const std::string& b) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->Exchange(a, b);
  if (f == FileFailure::None) return SwapOutcome::Swapped;
  if (f == FileFailure::NotSupported) return SwapOutcome::NotSupported;
  if (f == FileFailure::FileNotFound) return SwapOutcome::Missing;
  RaiseNameFailure(f);
}

FZ_SERVICE void ReplaceName(const std::string& from, const std::string& to) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->Replace(from, to);
  if (f != FileFailure::None) RaiseNameFailure(f);
}

FZ_SERVICE void SyncCurrentDirectory() {
  FZ_TOOL_CALL();
  // Through the lock's handle where there is one: a flush that frees
  // handles must not need one.
  FileFailure f = gLock >= 0 ? Os().files->SyncDirectoryHandle(gLock) : Os().files->SyncDirectory(CurrentOrRaise());
  if (f != FileFailure::None) RaiseNameFailure(f);
  LetKeptFilesGo();
}

FZ_SERVICE bool CurrentDirectoryKeepsLinksInOrder() {
  FZ_TOOL_CALL();
  std::optional<std::string> cwd = Os().files->CurrentDirectory();
  return cwd && Os().files->KeepsLinksInOrder(*cwd);
}

FZ_SERVICE void CloseChannelKeepingFile(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  if (channel.mode == Output || channel.mode == Append) FlushChannel(channel);
  FileSystem* files = channel.files ? channel.files : Os().files;
  FileHandle handle = channel.osHandle;
  // Nobody else's open for writing waits on a file the run no longer reads.
  files->EndHold(handle);
  channel.osHandle = -1;
  DiscardChannel(channel);
  gKept.emplace_back(files, handle);
  if (gKeepLimit < 0) gKeepLimit = std::clamp(Os().files->SpareHandles() - kHandlesLeftFree, 0, kKeptAtMost);
  if (static_cast<int>(gKept.size()) >= gKeepLimit) SyncCurrentDirectory();
}

void SettleKeptFiles() {
  if (gKept.empty()) return;
  if (gLock >= 0)
    Os().files->SyncDirectoryHandle(gLock);
  else if (std::optional<std::string> cwd = Os().files->CurrentDirectory())
    Os().files->SyncDirectory(*cwd);
  LetKeptFilesGo();
}

void LetKeptFilesGo() {
  // A handle of a test's stand-in layer that is no longer in force is only
  // forgotten, as channels are.
  for (auto [files, handle] : gKept)
    if (files == Os().files) files->Close(handle);
  gKept.clear();
  gKeepLimit = -1;
}

}  // namespace fz
