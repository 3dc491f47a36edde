// The channel table: each open file number's state, the failure rules every
// channel service raises by, and how channels are opened, flushed and closed.
//
//   the table        making and releasing channels, the raise that discards
//                    a channel whose close failed
//   failure rules    a stop that ended a wait, then the operation's table;
//                    short writes
//   the table, for the other channel services: finding a number, adopting
//                    a handle, discarding, forgetting them all
//   opening          files (a failure by its open's table), the named devices
//   flush and close  one number, a list of them, all of them
#include "runtime/channels.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "basics/name_chars.h"
#include "platform/platform.h"
#include "runtime/error.h"
#include "runtime/file_failures.h"
#include "runtime/stop_request.h"

namespace fz {

// ---- the table

namespace {

std::array<Channel*, 256> gTable{};
// The number whose close is under way: any failure meanwhile discards it.
int gNumberClosing = 0;
// Channels off their numbers; a free place is reused.
std::vector<Channel*> gAside;

FileSystem& Files() { return *Os().files; }

void Release(Channel* channel) {
  gTable[static_cast<std::size_t>(channel->number)] = nullptr;
  if (gNumberClosing == channel->number) gNumberClosing = 0;
  delete channel;
}

// Every raise of this area goes through here, so that a channel being closed
// never outlives its failure.
[[noreturn]] void Raise(RunError error) {
  if (gNumberClosing != 0)
    if (Channel* channel = gTable[static_cast<std::size_t>(gNumberClosing)]) DiscardChannel(*channel);
  gNumberClosing = 0;
  RaiseRunError(error);
}

class ClosingMark {
 public:
  explicit ClosingMark(int number) { gNumberClosing = number; }
  ~ClosingMark() { gNumberClosing = 0; }
  ClosingMark(const ClosingMark&) = delete;
  ClosingMark& operator=(const ClosingMark&) = delete;
};

// Closes a handle of an open that did not get as far as its channel.
class HandleGuard {
 public:
  explicit HandleGuard(FileHandle handle) : handle_(handle) {}
  ~HandleGuard() {
    if (handle_ >= 0) Files().Close(handle_);
  }
  FileHandle Keep() {
    FileHandle h = handle_;
    handle_ = -1;
    return h;
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

 private:
  FileHandle handle_;
};

Channel* NewChannel(std::int16_t number, std::uint8_t mode, std::uint16_t bufferSize) {
  auto* channel = new (std::nothrow) Channel;
  if (!channel) Raise(RunError::OutOfMemory);
  try {
    channel->buffer.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    delete channel;
    Raise(RunError::OutOfMemory);
  }
  channel->number = number;
  channel->mode = mode;
  channel->bufferSize = bufferSize;
  channel->moreData = true;
  channel->files = &Files();
  return channel;
}

}  // namespace

// ---- failure rules

namespace {

// A wait that a stop signal cut short ends the run as the stop does, not as
// a failure of the file.
void EndIfStopped(FileFailure failure) {
  if (failure == FileFailure::Interrupted) PollStopRequest();
}

}  // namespace

bool IsDeviceFault(FileFailure failure) {
  return failure == FileFailure::WriteProtected || failure == FileFailure::IoError ||
         failure == FileFailure::UnknownUnit;
}

// The device's table holds the errors of its own faults.
void DeviceFaultHandler(FileFailure fault) { Raise(RunErrorFor(FileOperation::DeviceTransfer, fault)); }

void RaiseTransferFailure(const Channel& channel, FileFailure failure) {
  EndIfStopped(failure);
  Raise(RunErrorFor(channel.charDevice ? FileOperation::DeviceTransfer : FileOperation::Transfer, failure));
}

void RaisePositionFailure(FileFailure failure) { Raise(RunErrorFor(FileOperation::Position, failure)); }

void CheckWrite(Channel& channel, std::size_t asked, const TransferResult& result) {
  const FileOperation store = channel.charDevice ? FileOperation::DeviceTransfer : FileOperation::Store;
  if (result.failure != FileFailure::None && result.failure != FileFailure::DiskFull) {
    EndIfStopped(result.failure);
    Raise(RunErrorFor(store, result.failure));
  }
  if (result.failure == FileFailure::None && result.count >= asked) return;
  // The console may swallow one byte (an end-of-file mark) without complaint.
  if (channel.consoleOutput && result.failure == FileFailure::None && result.count + 1 == asked) return;
  // Fewer bytes stored than asked, told or not, is a full disk.
  DiscardChannel(channel);
  Raise(RunErrorFor(store, FileFailure::DiskFull));
}

namespace {

bool IsAccessDenied(FileFailure failure) {
  return failure == FileFailure::AccessDenied || failure == FileFailure::SharingViolation;
}

}  // namespace

[[noreturn]] void RaiseOpenFailure(FileOperation operation, FileFailure failure) {
  EndIfStopped(failure);
  Raise(RunErrorFor(operation, failure));
}

// ---- the table, for the other channel services

Channel* FindChannel(int number) {
  if (number < 1 || number > 255) return nullptr;
  return gTable[static_cast<std::size_t>(number)];
}

Channel& ChannelOrRaise(std::int16_t number) {
  Channel* channel = FindChannel(number);
  if (!channel) Raise(RunError::BadFileNameOrNumber);
  return *channel;
}

void CheckFreeNumber(std::int16_t number) {
  if (number < 1 || number > 255) Raise(RunError::BadFileNameOrNumber);
  if (gTable[static_cast<std::size_t>(number)]) Raise(RunError::FileAlreadyOpen);
}

namespace {

// A channel for a file handle just opened, and the facts of its file; when
// they cannot be had, nothing is made (the caller's guard closes the handle).
Channel* ChannelOnHandle(FileHandle h, const std::string& fullName, std::int16_t number, std::uint8_t mode,
                         std::uint16_t bufferSize, FileFacts& facts,
                         const std::optional<FileFacts>& known = std::nullopt) {
  Channel* channel = NewChannel(number, mode, bufferSize);
  channel->osHandle = h;
  channel->fullName = fullName;
  facts = known ? *known : Files().Describe(h);
  if (!facts.exists()) {
    delete channel;
    RaiseOpenFailure(FileOperation::DescribeOpened, facts.failure);
  }
  channel->fileDevice = facts.device;
  channel->fileInode = facts.inode;
  channel->openFacts = facts;
  return channel;
}

}  // namespace

void AdoptBinaryHandle(FileHandle h, const std::string& fullName, std::int16_t number,
                       const std::optional<FileFacts>& known) {
  HandleGuard handle(h);
  FileFacts facts;
  Channel* channel = ChannelOnHandle(h, fullName, number, Binary, 1, facts, known);
  channel->osPosition = 0;  // a handle just opened stands at the start
  handle.Keep();
  gTable[static_cast<std::size_t>(number)] = channel;
}

void AdoptSharedInput(FileHandle h, const std::string& fullName, std::int16_t number) {
  CheckFreeNumber(number);
  FileFacts facts;
  Channel* channel = ChannelOnHandle(h, fullName, number, Input, 512, facts);
  channel->ownsHandle = false;
  gTable[static_cast<std::size_t>(number)] = channel;
}

void DiscardChannel(Channel& channel) {
  if (channel.ownsHandle && channel.osHandle >= 0) Files().Close(channel.osHandle);
  channel.osHandle = -1;
  Release(&channel);
}

void ResetChannels() {
  for (Channel*& channel : gTable) {
    if (!channel) continue;
    // A channel of a test's stand-in layer is only forgotten: its handle
    // means nothing to the layer now in force.
    if (channel->files == Os().files && channel->ownsHandle && channel->osHandle >= 0)
      Os().files->Close(channel->osHandle);
    delete channel;
    channel = nullptr;
  }
  gNumberClosing = 0;
  for (Channel* channel : gAside) {
    if (channel && channel->files == Os().files && channel->ownsHandle && channel->osHandle >= 0)
      Os().files->Close(channel->osHandle);
    delete channel;
  }
  gAside.clear();
}

FZ_SERVICE int SetChannelAside(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  FlushChannel(channel);
  gTable[static_cast<std::size_t>(channel.number)] = nullptr;
  auto free = std::find(gAside.begin(), gAside.end(), nullptr);
  if (free != gAside.end()) {
    *free = &channel;
    return static_cast<int>(free - gAside.begin());
  }
  gAside.push_back(&channel);
  return static_cast<int>(gAside.size() - 1);
}

Channel& ChannelSetAside(int aside) {
  Channel* channel = gAside.at(static_cast<std::size_t>(aside));
  if (!channel) RaiseRunError(RunError::BadFileNameOrNumber);
  return *channel;
}

void CloseChannelSetAside(int aside) {
  Channel& channel = ChannelSetAside(aside);
  gAside[static_cast<std::size_t>(aside)] = nullptr;
  FileFailure f = channel.ownsHandle ? Files().Close(channel.osHandle) : FileFailure::None;
  channel.osHandle = -1;
  delete &channel;
  if (f != FileFailure::None) Raise(RunErrorFor(FileOperation::Store, f));
}

FZ_SERVICE void TakeChannelBack(int aside, std::int16_t number) {
  FZ_TOOL_CALL();
  CheckFreeNumber(number);
  Channel* channel = gAside.at(static_cast<std::size_t>(aside));
  gAside[static_cast<std::size_t>(aside)] = nullptr;
  channel->number = number;
  gTable[static_cast<std::size_t>(number)] = channel;
}

// ---- opening

namespace {

void CreateFile(const std::string& path, bool writes) {
  OpenResult made = Files().Create(path);
  if (made.failure == FileFailure::None) {
    // Nothing is written through this handle, so its close has nothing to lose.
    Files().Close(made.handle);
    return;
  }
  RaiseOpenFailure(writes ? FileOperation::CreateOutput : FileOperation::CreateRandom, made.failure);
}

FileOperation OpenOperation(std::uint8_t mode, bool created) {
  if (mode == Input) return FileOperation::OpenInput;
  if (mode == Output || mode == Append)
    return created ? FileOperation::ReopenOutput : FileOperation::OpenOutput;
  return created ? FileOperation::ReopenRandom : FileOperation::OpenRandom;
}

// Opens (and where the mode allows, creates) a file; a failure that is not
// met by trying again or making the file raises by the open's table.
FileHandle OpenFile(const std::string& path, std::uint8_t mode) {
  // Only Binary retries a refusal, with less access each time.
  std::vector<Access> tries;
  if (mode == Input)
    tries = {Access::Read};
  else if (mode == Output)
    tries = {Access::Write};
  else if (mode == Binary)
    tries = {Access::ReadWrite, Access::Write, Access::Read};
  else
    tries = {Access::ReadWrite};

  bool created = false;
  std::size_t t = 0;
  for (;;) {
    OpenResult opened = Files().Open(path, tries[t]);
    FileFailure f = opened.failure;
    if (f == FileFailure::None) return opened.handle;
    EndIfStopped(f);
    if (IsAccessDenied(f) && t + 1 < tries.size()) {
      ++t;
      continue;
    }
    if (f == FileFailure::FileNotFound && mode != Input && !created) {
      CreateFile(path, mode == Output || mode == Append);
      created = true;
      continue;
    }
    Raise(RunErrorFor(OpenOperation(mode, created), f));
  }
}

void OpenDevice(DeviceCode device, std::int16_t number, std::uint8_t mode) {
  FileHandle handle = -1;
  switch (device) {
    case Kybd:
      if (mode != Input) Raise(RunError::BadFileMode);
      handle = Files().StandardInput();
      break;
    case Scrn:
      if (mode == Random) mode = Output;
      [[fallthrough]];
    case Cons:
      if (mode != Output) Raise(RunError::BadFileMode);
      handle = Files().StandardOutput();
      break;
    default:
      // No serial ports, printers or pipe device here.
      Raise(RunError::DeviceUnavailable);
  }
  Channel* channel = NewChannel(number, mode, 1);
  channel->device = device;
  channel->osHandle = handle;
  channel->ownsHandle = false;
  FileFacts facts = Files().Describe(handle);
  channel->charDevice = facts.exists() && facts.charDevice;
  channel->consoleOutput = device != Kybd && facts.exists() && facts.terminal;
  gTable[static_cast<std::size_t>(number)] = channel;
}

}  // namespace

FZ_SERVICE void OpenChannel(const Text& name, std::int16_t number, std::int16_t recordLength,
                            std::uint16_t modeWord) {
  FZ_TOOL_CALL();
  // File sharing is not offered, so neither request can be honoured.
  if (modeWord >> 8) Raise(RunError::AdvancedFeatureUnavailable);
  if (name.empty()) Raise(RunError::BadFileNameOrNumber);
  DeviceCode device = DeviceOf(name.view());
  std::string full;
  if (device == NoDevice) {
    full = MakeFullFileName(name);
    if (HasWildcard(name.view())) Raise(RunError::BadFileName);
  }
  CheckFreeNumber(number);
  if (recordLength != -1 && recordLength <= 0) Raise(RunError::IllegalFunctionCall);
  std::uint8_t mode = modeWord & 0xFF;
  if (mode != Input && mode != Output && mode != Random && mode != Append && mode != Binary)
    Raise(RunError::BadFileMode);
  if (device != NoDevice) return OpenDevice(device, number, mode);

  std::uint16_t bufferSize = recordLength != -1 ? static_cast<std::uint16_t>(recordLength)
                             : mode == Random   ? 128
                                                : 512;
  if (mode == Binary) bufferSize = 1;

  // Two spellings of one file are one file: compare the files themselves.
  if (mode == Output || mode == Append) {
    FileFacts target = Files().Stat(full);
    for (Channel* open : gTable)
      if (open && target.exists() && open->device == NoDevice && open->fileDevice == target.device &&
          open->fileInode == target.inode)
        Raise(RunError::FileAlreadyOpen);
  }

  FileHandle h = OpenFile(full, mode);
  HandleGuard handle(h);
  FileFacts facts;
  Channel* channel = ChannelOnHandle(h, full, number, mode, bufferSize, facts);
  if (facts.charDevice) {
    channel->charDevice = true;
    channel->consoleOutput = facts.terminal;
    if (Files().SetBinaryTransfer(h) != FileFailure::None) {
      delete channel;
      Raise(RunError::DeviceIoError);
    }
    if (mode == Input || mode == Output || mode == Append) {
      channel->bufferSize = 1;
      channel->buffer.resize(1);
      if (mode == Append) channel->mode = Output;
    }
  } else if (mode == Output && facts.regular) {
    // Pipes and sockets cannot be cut; only a regular file loses its content.
    channel->truncatePending = true;
  }
  if (channel->mode == Append) {
    FileFailure f = Files().Seek(h, 0, true);
    if (f != FileFailure::None) {
      delete channel;
      RaisePositionFailure(f);
    }
  }
  handle.Keep();
  gTable[static_cast<std::size_t>(number)] = channel;
}

// ---- flush and close

void FlushChannel(Channel& channel) {
  if (channel.truncatePending) {
    channel.truncatePending = false;
    FileFailure f = Files().TruncateHere(channel.osHandle);
    if (f != FileFailure::None) RaiseTransferFailure(channel, f);
  }
  if (channel.bufferIndex != 0) {
    TransferResult r = Files().Write(channel.osHandle, channel.buffer.data(), channel.bufferIndex);
    CheckWrite(channel, channel.bufferIndex, r);
    channel.bufferIndex = 0;
  }
}

namespace {

void CloseNumber(int number) {
  Channel* channel = FindChannel(number);
  if (!channel) return;
  ClosingMark mark(number);
  // A device's statements each end with their flush; only files keep bytes.
  if ((channel->mode == Output || channel->mode == Append) && !channel->charDevice) FlushChannel(*channel);
  bool device = channel->charDevice;
  FileFailure f = channel->ownsHandle ? Files().Close(channel->osHandle) : FileFailure::None;
  channel->osHandle = -1;
  Release(channel);
  if (f == FileFailure::None) return;
  Raise(RunErrorFor(device ? FileOperation::DeviceTransfer : FileOperation::Store, f));
}

}  // namespace

FZ_SERVICE void CloseChannel(std::initializer_list<std::int16_t> numbers) {
  FZ_TOOL_CALL();
  if (numbers.size() == 0) return CloseAllChannels();
  for (std::int16_t number : numbers) CloseNumber(number);
}

void CloseAllChannels() {
  for (int number = 1; number <= 255; ++number) CloseNumber(number);
  for (Channel*& channel : gAside) {
    if (!channel) continue;
    if (channel->ownsHandle && channel->osHandle >= 0) Files().Close(channel->osHandle);
    delete channel;
    channel = nullptr;
  }
}

}  // namespace fz
