#include "runtime/copy_channels.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Tested before the general failure check, so that the same kind of failure can be an answer for
  // one caller and an error for another: FileNotFound is an answer when reading, but raises when a
  // new file is made.
  if (opened.failure == expected) return false;
  if (opened.failure != FileFailure::None) RaiseOpenFailure(FileOperation::OpenForCopy, opened.failure);
  AdoptBinaryHandle(opened.handle, fullName, number, opened.facts);
  return true;
}

constexpr std::string_view kAccessList = "system.posix_acl_access";

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// False when the system refuses to tell; a file system that keeps no
// attributes has none.
bool Listed(const Channel& channel, std::vector<std::string>& names) {
  FileFailure f = Files().ListAttributes(channel.osHandle, names);
  if (f == FileFailure::None || f == FileFailure::NotSupported) return true;
  if (IsDeviceFault(f)) DeviceFaultHandler(f);
  return false;
}

// A channel's buffered output written, then brought to stable storage by
// `sync`; a failure is raised as a transfer's would be.
template <class Sync>
void FlushAndSync(std::int16_t number, Sync sync) {
  Channel& channel = ChannelOrRaise(number);
  // Without this the sync would cover only the bytes already handed to the system, not those still
  // in the channel's buffer.
  if (channel.mode == Output || channel.mode == Append) FlushChannel(channel);
  FileFailure f = sync(channel.osHandle);
  if (f == FileFailure::None) return;
  // A sync has no byte count of its own, so a full disk is presented as a one-byte write of which
  // nothing arrived, which takes it through the same handling as a failed write.
  if (f == FileFailure::DiskFull) CheckWrite(channel, 1, TransferResult{0, f});
  RaiseTransferFailure(channel, f);
}

}  // namespace

FZ_SERVICE void SyncChannel(std::int16_t number) {
  FZ_TOOL_CALL();
  FlushAndSync(number, [](FileHandle handle) { return Files().SyncData(handle); });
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
  // Every failure becomes false, whatever its kind, so the caller cannot tell a refusal from
  // another fault.
  return Files().SetOwner(channel.osHandle, owner, group) == FileFailure::None;
}

FZ_SERVICE FileFacts ChannelFileFacts(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  FileFacts facts = Files().Describe(channel.osHandle);
  // The facts carry their own failure, so a description that did not succeed raises here and is
  // never returned.
  if (!facts.exists()) RaiseTransferFailure(channel, facts.failure);
  return facts;
}

FZ_SERVICE FileFacts ChannelOpenFacts(std::int16_t number) {
  FZ_TOOL_CALL();
  return ChannelOrRaise(number).openFacts;
}

FZ_SERVICE AttributesKept CopyChannelAttributes(std::int16_t from, std::int16_t to,
                                                std::optional<std::vector<std::string>>* copyHas,
                                                bool* touched) {
  FZ_TOOL_CALL();
  const Channel& file = ChannelOrRaise(from);
  const Channel& copy = ChannelOrRaise(to);
  std::vector<std::string> wanted, present;
  if (!Listed(file, wanted)) return AttributesKept::NotEveryAttribute;
  if (copyHas && *copyHas) {
    present = **copyHas;
  } else {
    if (!Listed(copy, present)) return AttributesKept::NotEveryAttribute;
    if (copyHas) *copyHas = present;
  }
  auto refused = [](FileFailure f, const std::string& name) {
    if (IsDeviceFault(f)) DeviceFaultHandler(f);
    return name == kAccessList ? AttributesKept::NotTheAccessList : AttributesKept::NotEveryAttribute;
  };
  auto takeOff = [&](const std::string& name) {
    if (touched) *touched = true;
    FileFailure f = Files().RemoveAttribute(copy.osHandle, name);
    return f == FileFailure::None || f == FileFailure::FileNotFound ? FileFailure::None : f;
  };
  for (const std::string& name : present)
    if (!Has(wanted, name))
      if (FileFailure f = takeOff(name); f != FileFailure::None) return refused(f, name);
  for (const std::string& name : wanted) {
    std::string value, there;
    FileFailure f = Files().GetAttribute(file.osHandle, name, value);
    // Taken off the file meanwhile: the copy goes without it too.
    if (f == FileFailure::FileNotFound) {
      if (!Has(present, name)) continue;
      if ((f = takeOff(name)) == FileFailure::None) continue;
    }
    if (f != FileFailure::None) return refused(f, name);
    // One the copy got already (a security label) is left as it is: setting
    // it again may need more than keeping it.
    if (Has(present, name) && Files().GetAttribute(copy.osHandle, name, there) == FileFailure::None &&
        there == value)
      continue;
    if (touched) *touched = true;
    f = Files().SetAttribute(copy.osHandle, name, value);
    if (f != FileFailure::None) return refused(f, name);
  }
  return AttributesKept::All;
}

FZ_SERVICE bool IsStandardStreamFile(const FileFacts& file) {
  FZ_TOOL_CALL();
  // The two streams stay what they are for the whole run: asked once.
  if (!gStreams)
    gStreams = {Files().Describe(Files().StandardOutput()), Files().Describe(Files().StandardError())};
  for (const FileFacts& stream : *gStreams)
    if (SameFile(stream, file)) return true;
  return false;
}

FZ_SERVICE ReadOpen OpenChannelToRead(const std::string& fullName, std::int16_t number) {
  FZ_TOOL_CALL();
  CheckFreeNumber(number);
  OpenResult opened = Files().Open(fullName, Access::Read);
  // Must come before Adopted, which takes a single expected failure and would raise this one.
  if (opened.failure == FileFailure::SharingViolation) return ReadOpen::Leased;
  return Adopted(opened, FileFailure::FileNotFound, fullName, number) ? ReadOpen::Opened : ReadOpen::Missing;
}

FZ_SERVICE WriterHold HoldChannelAgainstWriters(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  FileFailure f = Files().HoldAgainstWriters(channel.osHandle);
  if (f == FileFailure::None) return WriterHold::Held;
  // Failures other than a sharing violation all count as Unavailable; none is raised.
  return f == FileFailure::SharingViolation ? WriterHold::InUse : WriterHold::Unavailable;
}

FZ_SERVICE bool ChannelWriterAnnounced(std::int16_t number) {
  FZ_TOOL_CALL();
  return Files().WriterAnnounced(ChannelOrRaise(number).osHandle);
}

FZ_SERVICE bool CopyChannelInSystem(std::int16_t from, std::int16_t to, std::int32_t count) {
  FZ_TOOL_CALL();
  Channel& source = ChannelOrRaise(from);
  Channel& target = ChannelOrRaise(to);
  if (source.mode != Binary || target.mode != Binary) RaiseRunError(RunError::BadFileMode);
  if (count <= 0) return count == 0;
  // No further than a channel's position can count: the transfers report it.
  using Position = decltype(Channel::position);
  const std::int64_t room = std::numeric_limits<Position>::max() - std::max(source.position, target.position);
  const auto size = static_cast<std::size_t>(std::min<std::int64_t>(count, room));
  if (size == 0) return false;
  TransferResult r =
      Files().CopyRange(source.osHandle, source.position, target.osHandle, target.position, size);
  if (r.failure == FileFailure::NotSupported) return false;
  if (r.failure != FileFailure::None) CheckWrite(target, size, r);
  // The handles' own positions stayed; the next transfer moves them.
  source.position += static_cast<Position>(r.count);
  target.position += static_cast<Position>(r.count);
  source.moreData = true;  // the end is for a read to find
  target.moreData = true;
  return r.count == static_cast<std::size_t>(count);
}

FZ_SERVICE bool OpenNewChannel(const std::string& fullName, std::int16_t number, unsigned mode) {
  FZ_TOOL_CALL();
  CheckFreeNumber(number);
  return Adopted(Files().CreateNew(fullName, mode), FileFailure::AlreadyExists, fullName, number);
}

// Another process's unsynced data that a flush of the whole file system may
// wait for without a writer to a held file noticing.
constexpr std::uint64_t kOthersUnsyncedAtMost = 64 << 20;

FZ_SERVICE void SyncAndCloseChannelsSetAside(const std::vector<int>& aside, std::uint64_t bytes) {
  FZ_TOOL_CALL();
  std::vector<FileHandle> handles;
  for (int a : aside) handles.push_back(ChannelSetAside(a).osHandle);
  if (handles.empty()) return;
  const std::uint64_t unsynced = Files().UnsyncedBytes();
  const bool alone = unsynced <= bytes + kOthersUnsyncedAtMost;
  FileFailure f = alone ? Files().SyncFileSystem(handles.front()) : Files().SyncDataTogether(handles);
  if (f != FileFailure::None) {
    // As a write that could not store everything.
    if (f == FileFailure::DiskFull) RaiseRunError(RunError::DiskFull);
    RaiseTransferFailure(ChannelSetAside(aside.front()), f);
  }
  for (int a : aside) CloseChannelSetAside(a);
}

FZ_SERVICE int SpareHandles() {
  FZ_TOOL_CALL();
  return Files().SpareHandles();
}

// The next IsStandardStreamFile describes both streams anew.
void ResetCopyChannels() { gStreams.reset(); }

}  // namespace fz
