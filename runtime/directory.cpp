/*
 * Directory and name operations on the current directory and on given paths, passed to the
 * platform's file layer, with its failures sorted into two kinds. Outcomes a caller can act on,
 * such as a missing or already present entry, come back as an enum or a bool; the rest are raised
 * as run errors for a name operation. The one piece of state is the handle of the locked current
 * directory, which the lock sets, the sync of the current directory uses when it is there, and the
 * unlock closes.
 */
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

// Below zero means no lock is held; otherwise this file owns the open handle until
// UnlockCurrentDirectory closes it.
FileHandle gLock = -1;

std::string CurrentOrRaise() {
  std::optional<std::string> cwd = Os().files->CurrentDirectory();
  if (!cwd) RaiseRunError(RunError::PathNotFound);
  return *cwd;
}

// Being noreturn, it lets functions such as ExchangeNames end on this call without a return value.
[[noreturn]] void RaiseNameFailure(FileFailure f) { RaiseRunError(RunErrorFor(FileOperation::Name, f)); }

}  // namespace

// The root already ends in a slash, so "/" and "A" give "/A", while "/home" and "A" give
// "/home/A".
FZ_SERVICE std::optional<std::string> CurrentDirectoryEntry(std::string_view name) {
  FZ_TOOL_CALL();
  std::optional<std::string> dir = Os().files->CurrentDirectory();
  if (!dir) return std::nullopt;
  return *dir + (dir->back() == '/' ? "" : "/") + std::string(name);
}

FZ_SERVICE void LockCurrentDirectory() {
  FZ_TOOL_CALL();
  // A repeated call keeps the lock it has, so one unlock is enough however often this ran.
  if (gLock >= 0) return;
  std::string cwd = CurrentOrRaise();
  OpenResult lock = Os().files->LockDirectory(cwd, false);
  if (lock.failure == FileFailure::SharingViolation) {
    PrintText("  waiting for another run in this directory");
    // The message appears once, and a stop request is looked for before each further try.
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

int LockedDirectoryHandle() { return gLock; }

void UnlockCurrentDirectory() {
  if (gLock >= 0) Os().files->Close(gLock);
  // Back to -1, so that a second unlock closes nothing and the directory can be locked again.
  gLock = -1;
}

FZ_SERVICE SwapOutcome ExchangeNames(const std::string& a, const std::string& b) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->Exchange(a, b);
  if (f == FileFailure::None) return SwapOutcome::Swapped;
  if (f == FileFailure::NotSupported) return SwapOutcome::NotSupported;
  if (f == FileFailure::FileNotFound) return SwapOutcome::Missing;
  if (f == FileFailure::SharingViolation) return SwapOutcome::Busy;
  RaiseNameFailure(f);
}

FZ_SERVICE void ReplaceName(const std::string& from, const std::string& to) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->Replace(from, to);
  if (f != FileFailure::None) RaiseNameFailure(f);
}

FZ_SERVICE void SyncCurrentDirectory() {
  FZ_TOOL_CALL();
  // A held lock's handle names the directory that was locked, so its path need not be found again.
  FileFailure f =
      gLock >= 0 ? Os().files->SyncDirectoryHandle(gLock) : Os().files->SyncDirectory(CurrentOrRaise());
  if (f != FileFailure::None) RaiseNameFailure(f);
}

FZ_SERVICE void SyncDirectoryOf(const std::string& path) {
  FZ_TOOL_CALL();
  if (FileFailure f = Os().files->SyncDirectory(path); f != FileFailure::None) RaiseNameFailure(f);
}

FZ_SERVICE OwnDirectory LookAtOwnDirectory(const std::string& path) {
  FZ_TOOL_CALL();
  FileFacts facts = Os().files->Stat(path, false);
  if (!facts.exists()) {
    if (facts.failure == FileFailure::FileNotFound) return OwnDirectory::Missing;
    RaiseNameFailure(facts.failure);
  }
  if (!facts.directory) return OwnDirectory::NotADirectory;
  // Without Unix facts the owner and the bits are not compared, and any directory counts as own.
  if (!Os().files->KeepsUnixFacts(path)) return OwnDirectory::Own;
  if (facts.owner != Os().files->EffectiveUser()) return OwnDirectory::OtherOwner;
  // Write bits of group and others: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and does not.
  if (facts.permissions & 022) return OwnDirectory::OthersMayWrite;
  return OwnDirectory::Own;
}

FZ_SERVICE bool MakeOwnDirectory(const std::string& path) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->MakeDirectory(path);
  // The name may belong to any kind of entry; LookAtOwnDirectory tells what is there.
  if (f == FileFailure::AlreadyExists) return false;
  if (f != FileFailure::None) RaiseNameFailure(f);
  return true;
}

FZ_SERVICE std::vector<std::string> DirectoryNames(const std::string& path) {
  FZ_TOOL_CALL();
  std::vector<std::string> names;
  if (FileFailure f = Os().files->ListDirectory(path, names); f != FileFailure::None) RaiseNameFailure(f);
  return names;
}

FZ_SERVICE void RemoveOwnDirectory(const std::string& path) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->RemoveDirectory(path);
  // A directory already gone counts as removed, so repeating the call does no harm.
  if (f != FileFailure::None && f != FileFailure::FileNotFound) RaiseNameFailure(f);
}

FZ_SERVICE void RemoveEntry(const std::string& path) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->RemoveName(path);
  if (f != FileFailure::None && f != FileFailure::FileNotFound) RaiseNameFailure(f);
}

FZ_SERVICE bool LinkEntry(const std::string& from, const std::string& to) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->LinkName(from, to);
  if (f == FileFailure::None) return true;
  // The caller learns only that no link was made, not which of these three was the reason.
  if (f == FileFailure::NotSupported || f == FileFailure::AlreadyExists || f == FileFailure::FileNotFound)
    return false;
  RaiseNameFailure(f);
}

FZ_SERVICE MoveOutcome MoveEntry(const std::string& from, const std::string& to) {
  FZ_TOOL_CALL();
  FileFailure f = Os().files->MoveNoReplace(from, to);
  if (f == FileFailure::None) return MoveOutcome::Moved;
  if (f == FileFailure::AlreadyExists) return MoveOutcome::TargetThere;
  if (f == FileFailure::FileNotFound) return MoveOutcome::Missing;
  RaiseNameFailure(f);
}

FZ_SERVICE bool CurrentDirectoryKeepsNamesInOrder() {
  FZ_TOOL_CALL();
  std::optional<std::string> cwd = Os().files->CurrentDirectory();
  // With no current directory the answer is false rather than a raised error.
  return cwd && Os().files->KeepsNamesInOrder(*cwd);
}

FZ_SERVICE bool CurrentDirectoryKeepsUnixFacts() {
  FZ_TOOL_CALL();
  std::optional<std::string> cwd = Os().files->CurrentDirectory();
  return cwd && Os().files->KeepsUnixFacts(*cwd);
}

}  // namespace fz
