#include "runtime/copy_channels.h"

#include <array>
#include <optional>

#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/error.h"

namespace fz {

namespace {

// What standard output and standard error are, once asked.
std::optional<std::array<FileFacts, 2>> gStreams;

FileSystem& Files() { return *Os().files; }

// The channel of an open just made; false, with nothing opened, for the one
// failure that only means "not there" (or "there already").
bool Adopted(OpenResult opened, FileFailure expected, const std::string& fullName, std::int16_t number) {
  if (opened.failure == expected) return false;
  if (opened.failure != FileFailure::None) RaiseOpenFailure(opened.failure);
  AdoptBinaryHandle(opened.handle, fullName, number);
  return true;
}

}  // namespace

FZ_SERVICE void SyncChannel(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  if (channel.mode == Output || channel.mode == Append) FlushChannel(channel);
  FileFailure f = Files().SyncData(channel.osHandle);
  if (f == FileFailure::None) return;
  if (f == FileFailure::DiskFull) CheckWrite(channel, 1, TransferResult{0, f});
  RaiseTransferFailure(channel, f);
}

FZ_SERVICE void SetChannelPermissions(std::int16_t number, unsigned bits) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  FileFailure f = Files().SetPermissions(channel.osHandle, bits);
  if (f != FileFailure::None) RaiseTransferFailure(channel, f);
}

FZ_SERVICE bool SetChannelOwner(std::int16_t number, std::uint32_t owner, std::uint32_t group) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  return Files().SetOwner(channel.osHandle, owner, group) == FileFailure::None;
}

FZ_SERVICE FileFacts ChannelFileFacts(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  FileFacts facts = Files().Describe(channel.osHandle);
  if (!facts.exists()) RaiseTransferFailure(channel, facts.failure);
  return facts;
}


FZ_SERVICE bool IsStandardStreamFile(const FileFacts& file) {
  FZ_TOOL_CALL();
  // The two streams stay what they are for the whole run: asked once.
  if (!gStreams) gStreams = {Files().Describe(Files().StandardOutput()), Files().Describe(Files().StandardError())};
  for (const FileFacts& stream : *gStreams)
    if (SameFile(stream, file)) return true;
  return false;
}

FZ_SERVICE ReadOpen OpenChannelToRead(const std::string& fullName, std::int16_t number) {
  FZ_TOOL_CALL();
  CheckFreeNumber(number);
  OpenResult opened = Files().Open(fullName, Access::Read);
  if (opened.failure == FileFailure::SharingViolation) return ReadOpen::Leased;
  return Adopted(opened, FileFailure::FileNotFound, fullName, number) ? ReadOpen::Opened : ReadOpen::Missing;
}

FZ_SERVICE WriterHold HoldChannelAgainstWriters(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  FileFailure f = Files().HoldAgainstWriters(channel.osHandle);
  if (f == FileFailure::None) return WriterHold::Held;
  return f == FileFailure::SharingViolation ? WriterHold::InUse : WriterHold::Unavailable;
}

FZ_SERVICE bool ChannelWriterWaiting(std::int16_t number) {
  FZ_TOOL_CALL();
  return Files().WriterWaiting(ChannelOrRaise(number).osHandle);
}

FZ_SERVICE bool OpenNewChannel(const std::string& fullName, std::int16_t number) {
  FZ_TOOL_CALL();
  CheckFreeNumber(number);
  return Adopted(Files().CreateNew(fullName), FileFailure::AlreadyExists, fullName, number);
}

void ResetCopyChannels() { gStreams.reset(); }

}  // namespace fz
