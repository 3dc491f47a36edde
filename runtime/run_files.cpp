/*
 * Moves whole byte strings between memory and files through the platform's file interface. Reads
 * open their own handle, or borrow the held file's, and pass through one helper that sizes the
 * string first and trims it to what arrived. The write goes through a numbered channel instead, so
 * that its handle can outlive the call. An absent or unsuitable file gives an empty optional,
 * while failed transfers raise run errors.
 */
#include "runtime/run_files.h"

#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/copy_channels.h"
#include "runtime/error.h"
#include "runtime/file_failures.h"
#include "runtime/held_file.h"

namespace fz {

namespace {

FileSystem& Files() { return *Os().files; }

// Reads until `size` bytes or the end, appended to `bytes`; short only at
// the end.
void ReadUpTo(FileHandle handle, std::uint64_t size, std::string& bytes) {
  // Bytes already in the string stay in front: with 4 there, 10 asked for and 3 delivered, it
  // grows to 14 and is cut back to 7.
  const std::size_t start = bytes.size();
  bytes.resize(start + size);
  TransferResult r = Files().Read(handle, bytes.data() + start, size);
  if (r.failure != FileFailure::None) RaiseRunError(RunErrorFor(FileOperation::Transfer, r.failure));
  bytes.resize(start + r.count);
}

std::string ReadUpTo(FileHandle handle, std::uint64_t size) {
  std::string bytes;
  ReadUpTo(handle, size, bytes);
  return bytes;
}

}  // namespace

FZ_SERVICE std::optional<int> WriteNewFileSetAside(const std::string& fullName, std::string_view bytes,
                                                   std::int16_t number) {
  FZ_TOOL_CALL();
  if (!OpenNewChannel(fullName, number)) return std::nullopt;
  Channel& channel = ChannelOrRaise(number);
  // The bytes go straight to the channel's handle and not into its buffer, so this write leaves
  // nothing there to flush before the channel is set aside.
  CheckWrite(channel, bytes.size(), Files().Write(channel.osHandle, bytes.data(), bytes.size()));
  return SetChannelAside(number);
}

FZ_SERVICE std::optional<std::string> ReadWholeFile(const std::string& fullName, std::uint64_t most) {
  FZ_TOOL_CALL();
  FileFacts facts = Files().Stat(fullName, false);
  if (!facts.exists() || !facts.regular || facts.size > most) return std::nullopt;
  OpenResult opened = Files().Open(fullName, Access::Read);
  // A file that vanished after the look at its name counts as missing, not as an error.
  if (opened.failure == FileFailure::FileNotFound) return std::nullopt;
  if (opened.failure != FileFailure::None) RaiseOpenFailure(FileOperation::OpenForCopy, opened.failure);
  FileFacts now = Files().Describe(opened.handle);
  std::optional<std::string> bytes;
  // The file opened must be the one looked at, and no longer than allowed.
  // One byte more than it holds tells whether it grew meanwhile.
  if (SameFile(now, facts) && now.regular && now.size <= most) {
    bytes = ReadUpTo(opened.handle, now.size + 1);
    // For a size of 10, 11 bytes are asked for: getting 11 gives none, while a file that shrank to
    // 8 gives those 8.
    if (bytes->size() > now.size) bytes.reset();
  }
  Files().Close(opened.handle);
  return bytes;
}

FZ_SERVICE std::optional<std::string> ReadFileStart(const std::string& fullName, std::uint64_t length) {
  FZ_TOOL_CALL();
  OpenResult opened = Files().Open(fullName, Access::Read);
  // Unlike in ReadWholeFile, a file that another holder keeps from being opened gives none here
  // instead of raising.
  if (opened.failure == FileFailure::FileNotFound || opened.failure == FileFailure::SharingViolation)
    return std::nullopt;
  if (opened.failure != FileFailure::None) RaiseOpenFailure(FileOperation::OpenForCopy, opened.failure);
  std::optional<std::string> bytes;
  if (Files().Describe(opened.handle).regular) bytes = ReadUpTo(opened.handle, length);
  Files().Close(opened.handle);
  return bytes;
}

FZ_SERVICE void ReadHeldFile(std::uint64_t length, std::string& bytes) {
  FZ_TOOL_CALL();
  int handle = HeldHandle();
  if (handle < 0) RaiseRunError(RunError::BadFileNameOrNumber);
  // The result must not depend on where the descriptor stood. It is borrowed, so it is not closed
  // here.
  if (FileFailure f = Files().Seek(handle, 0); f != FileFailure::None) RaisePositionFailure(f);
  ReadUpTo(handle, length, bytes);
}

}  // namespace fz
