#include "runtime/directory.h"

#include <optional>

#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/startup.h"

namespace fz {

namespace {

FileHandle gLock = -1;

std::string CurrentOrRaise() {
  std::optional<std::string> cwd = Os().files->CurrentDirectory();
  if (!cwd) RaiseRunError(RunError::PathNotFound);
  return *cwd;
}

[[noreturn]] void RaiseNameFailure(FileFailure f) {
  if (IsDeviceFault(f)) DeviceFaultHandler(f);
  if (f == FileFailure::PathNotFound) RaiseRunError(RunError::PathNotFound);
  if (f == FileFailure::TooManyFiles) RaiseRunError(RunError::TooManyFiles);
  if (f == FileFailure::DiskFull || f == FileFailure::DirectoryFull) RaiseRunError(RunError::DiskFull);
  RaiseRefusal(f);
}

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
  FileFailure f = Os().files->SyncDirectory(CurrentOrRaise());
  if (f != FileFailure::None) RaiseNameFailure(f);
}

}  // namespace fz
