#include "runtime/held_file.h"

#include <optional>

#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/error.h"
#include "runtime/file_failures.h"

namespace fz {

namespace {

struct Held {
  FileHandle handle = -1;
  FileSystem* files = nullptr;  // the layer that opened it
  std::string fullName;
  std::string target;
  FileFacts facts;  // of the file as made or opened
};
Held gHeld;

// Needs a held file: the pointer is null while nothing is held, so callers go through HeldOrRaise
// first.
FileSystem& Files() { return *gHeld.files; }

[[noreturn]] void RaiseWriteFailure(FileFailure f) { RaiseRunError(RunErrorFor(FileOperation::Store, f)); }

Held& HeldOrRaise() {
  if (gHeld.handle < 0) RaiseRunError(RunError::BadFileNameOrNumber);
  return gHeld;
}

// The descriptor, when there is one, also tells of an access list: with one,
// the group's bits are the most that any listed user or group gets.
Ownership OwnershipOf(FileSystem& files, const std::string& fullName, const FileFacts& facts,
                      FileHandle handle) {
  if (!files.KeepsUnixFacts(fullName)) return Ownership::Own;
  if (facts.owner != files.EffectiveUser()) return Ownership::OtherOwner;
  if (facts.permissions & 002) return Ownership::OthersMayWrite;
  if (facts.permissions & 020) {
    if (!files.GroupIsOwnAlone(facts.group)) return Ownership::OthersMayWrite;
    std::string list;
    if (handle >= 0 && files.GetAttribute(handle, "system.posix_acl_access", list) == FileFailure::None)
      return Ownership::OthersMayWrite;
  }
  return Ownership::Own;
}

}  // namespace

FZ_SERVICE Ownership OwnershipOfName(const std::string& fullName) {
  FZ_TOOL_CALL();
  FileSystem& files = *Os().files;
  FileFacts facts = files.Stat(fullName, false);
  if (!facts.exists()) return Ownership::Own;
  return OwnershipOf(files, fullName, facts, -1);
}

FZ_SERVICE Ownership HoldFile(const std::string& fullName, std::string_view target,
                              std::string_view firstBytes) {
  FZ_TOOL_CALL();
  ReleaseHeldFile();
  FileSystem& files = *Os().files;
  OpenResult opened = files.OpenHeld(fullName);
  if (opened.failure != FileFailure::None) RaiseOpenFailure(FileOperation::OpenHeld, opened.failure);
  gHeld.handle = opened.handle;
  gHeld.files = &files;
  gHeld.fullName = fullName;
  gHeld.target = std::string(target);
  gHeld.facts = files.Describe(opened.handle);
  if (!gHeld.facts.exists()) {
    FileFailure f = gHeld.facts.failure;
    ReleaseHeldFile();
    RaiseRunError(RunErrorFor(FileOperation::DescribeHeld, f));
  }
  // Looked at through the descriptor: what was opened is what is judged.
  if (Ownership own = OwnershipOf(files, fullName, gHeld.facts, opened.handle); own != Ownership::Own) {
    ReleaseHeldFile();
    return own;
  }
  if (FileFailure f = files.Seek(opened.handle, 0); f != FileFailure::None) RaisePositionFailure(f);
  if (FileFailure f = files.TruncateHere(opened.handle); f != FileFailure::None) RaiseWriteFailure(f);
  TransferResult written = files.Write(opened.handle, firstBytes.data(), firstBytes.size());
  if (written.failure != FileFailure::None) RaiseWriteFailure(written.failure);
  if (written.count < firstBytes.size()) RaiseRunError(RunError::DiskFull);
  return Ownership::Own;
}

namespace {
// The facts under the held file's name, when that is still the held file.
std::optional<FileFacts> HeldNameFacts() {
  Held& held = HeldOrRaise();
  FileFacts name = Files().Stat(held.fullName, false);
  if (!SameFile(name, held.facts) || !name.regular) return std::nullopt;
  return name;
}
}  // namespace

bool HeldNameIsHeld() { return HeldNameFacts().has_value(); }

// The match is byte for byte, letter case included.
int HeldTarget(std::string_view target) {
  return gHeld.handle >= 0 && target == gHeld.target ? gHeld.handle : -1;
}

int HeldHandle() { return gHeld.files == Os().files ? gHeld.handle : -1; }

FZ_SERVICE std::uint64_t CheckHeldFile() {
  FZ_TOOL_CALL();
  Held& held = HeldOrRaise();
  std::optional<FileFacts> name = HeldNameFacts();
  if (!name) RaiseRunError(RunError::PathFileAccessError);
  // The name's facts are the held file's own: its size needs no asking again.
  std::uint64_t size = name->size;
  char end[2] = {};
  if (size < 2) RaiseRunError(RunError::PathFileAccessError);
  if (FileFailure f = Files().Seek(held.handle, -2, true); f != FileFailure::None) RaisePositionFailure(f);
  TransferResult r = Files().Read(held.handle, end, 2);
  if (r.failure != FileFailure::None) RaiseRunError(RunErrorFor(FileOperation::Transfer, r.failure));
  if (r.count != 2 || end[0] != '\r' || end[1] != '\n') RaiseRunError(RunError::PathFileAccessError);
  return size;
}

std::uint64_t HeldFileSize() {
  Held& held = HeldOrRaise();
  // Asked afresh, since the size in gHeld.facts dates from before the file was emptied.
  FileFacts now = Files().Describe(held.handle);
  if (!now.exists()) RaiseRunError(RunErrorFor(FileOperation::DescribeHeld, now.failure));
  return now.size;
}

FZ_SERVICE void OpenHeldForLines(std::int16_t number) {
  FZ_TOOL_CALL();
  Held& held = HeldOrRaise();
  // CheckHeldFile leaves the descriptor's position at the end, where the reading of lines would
  // otherwise start.
  if (FileFailure f = Files().Seek(held.handle, 0); f != FileFailure::None) RaisePositionFailure(f);
  AdoptSharedInput(held.handle, held.fullName, number);
}

void ReleaseHeldFile() {
  // Only the layer that opened it knows the handle (tests swap layers).
  if (gHeld.handle >= 0 && gHeld.files == Os().files) gHeld.files->Close(gHeld.handle);
  gHeld = Held{};
}

}  // namespace fz
