#include "runtime/channels.h"

#include <array>
#include <new>
#include <optional>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "runtime/error.h"

namespace fz {

namespace {

std::array<Channel*, 256> gTable{};
// What standard output and standard error are, once asked.
std::optional<std::array<FileFacts, 2>> gStreams;
// The number whose close is under way: any failure meanwhile discards it.
int gClosing = 0;

FileSystem& Files() { return *Os().files; }

void Release(Channel* channel) {
  gTable[static_cast<std::size_t>(channel->number)] = nullptr;
  if (gClosing == channel->number) gClosing = 0;
  delete channel;
}

// Every raise of this area goes through here, so that a channel being closed
// never outlives its failure.
[[noreturn]] void Raise(RunError error) {
  if (gClosing != 0)
    if (Channel* channel = gTable[static_cast<std::size_t>(gClosing)]) DiscardChannel(*channel);
  gClosing = 0;
  RaiseRunError(error);
}

class ClosingMark {
 public:
  explicit ClosingMark(int number) { gClosing = number; }
  ~ClosingMark() { gClosing = 0; }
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

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsRefusedNameByte(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<':
    case '=': case '>': case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

DeviceCode DeviceOf(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return NoDevice;
  static constexpr std::pair<std::string_view, DeviceCode> kDevices[] = {
      {"KYBD", Kybd}, {"SCRN", Scrn}, {"CONS", Cons}, {"COM1", Com1}, {"COM2", Com2},
      {"LPT1", Lpt1}, {"LPT2", Lpt2}, {"LPT3", Lpt3}, {"PIPE", Pipe},
  };
  for (const auto& [word, code] : kDevices)
    if (EqualIgnoringAsciiCase(name.substr(0, 4), word)) return code;
  return NoDevice;
}

// The full name of a file name, or the error the name gives.
RunError FormFullName(std::string_view name, std::string& out) {
  // No drives here: a drive letter names a device that does not exist.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return RunError::DeviceUnavailable;

  std::vector<std::string> parts;
  if (name.empty() || !IsSeparator(name[0])) {
    auto cwd = Files().CurrentDirectory();
    if (!cwd) return RunError::DeviceUnavailable;
    std::size_t i = 0;
    while (i < cwd->size()) {
      std::size_t slash = cwd->find('/', i);
      if (slash == std::string::npos) slash = cwd->size();
      if (slash > i) parts.push_back(cwd->substr(i, slash - i));
      i = slash + 1;
    }
  }

  std::string component;
  bool endsAsDirectory = false;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) {
      if (IsRefusedNameByte(static_cast<unsigned char>(name[i]))) return RunError::BadFileName;
      component += name[i];
      continue;
    }
    endsAsDirectory = component.empty() || component == "." || component == "..";
    if (component == "..") {
      if (parts.empty()) return RunError::BadFileName;
      parts.pop_back();
    } else if (!component.empty() && component != ".") {
      if (component.size() > kMaxNameComponentBytes) return RunError::BadFileName;
      parts.push_back(component);
    }
    component.clear();
  }

  std::string full;
  for (const auto& part : parts) full += "/" + part;
  if (full.empty() || endsAsDirectory) full += "/";
  if (full.size() > kMaxFullNameBytes) return RunError::BadFileName;
  out = Files().MatchNameCase(full);
  return RunError::None;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

void CheckFreeNumber(std::int16_t number) {
  if (number < 1 || number > 255) Raise(RunError::BadFileNameOrNumber);
  if (gTable[static_cast<std::size_t>(number)]) Raise(RunError::FileAlreadyOpen);
}

// The access-denied rule.
[[noreturn]] void RaiseAccessDenied(FileFailure failure) {
  Raise(failure == FileFailure::SharingViolation ? RunError::PermissionDenied : RunError::PathFileAccessError);
}

bool IsAccessDenied(FileFailure failure) {
  return failure == FileFailure::AccessDenied || failure == FileFailure::SharingViolation;
}

void CheckFault(FileFailure failure) {
  if (IsDeviceFault(failure)) DeviceFaultHandler(failure);
  if (failure == FileFailure::NameTooLong) Raise(RunError::BadFileName);
}

void CreateFile(const std::string& path, std::uint8_t mode) {
  OpenResult made = Files().Create(path);
  if (made.failure == FileFailure::None) {
    // Nothing is written through this handle, so its close has nothing to lose.
    Files().Close(made.handle);
    return;
  }
  CheckFault(made.failure);
  if (made.failure == FileFailure::DirectoryFull) Raise(RunError::TooManyFiles);
  if (IsAccessDenied(made.failure)) Raise(RunError::PathFileAccessError);
  if (made.failure == FileFailure::FileNotFound) Raise(RunError::FileNotFound);
  Raise(mode == Output || mode == Append ? RunError::TooManyFiles : RunError::PathFileAccessError);
}

// Opens (and where the mode allows, creates) a file by the open-failure tables.
FileHandle OpenFile(const std::string& path, std::uint8_t mode) {
  bool writes = mode == Output || mode == Append;
  // Only Binary retries a refusal, with less access each time.
  std::vector<Access> tries;
  if (mode == Input) tries = {Access::Read};
  else if (mode == Output) tries = {Access::Write};
  else if (mode == Binary) tries = {Access::ReadWrite, Access::Write, Access::Read};
  else tries = {Access::ReadWrite};

  bool created = false;
  std::size_t t = 0;
  for (;;) {
    OpenResult opened = Files().Open(path, tries[t]);
    FileFailure f = opened.failure;
    if (f == FileFailure::None) return opened.handle;
    CheckFault(f);
    if (IsAccessDenied(f)) {
      if (t + 1 < tries.size()) {
        ++t;
        continue;
      }
      RaiseAccessDenied(f);
    }
    if (created) Raise(f == FileFailure::FileNotFound ? RunError::FileNotFound : writes ? RunError::TooManyFiles : RunError::PathFileAccessError);
    if (f == FileFailure::PathNotFound) Raise(RunError::PathNotFound);
    if (f == FileFailure::FileNotFound) {
      if (mode == Input) Raise(RunError::FileNotFound);
      CreateFile(path, mode);
      created = true;
      continue;
    }
    Raise(mode == Input ? RunError::FileNotFound : writes ? RunError::TooManyFiles : RunError::PathFileAccessError);
  }
}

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
  channel->lineWidth = 255;
  channel->moreData = true;
  channel->files = &Files();
  return channel;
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

bool IsDeviceFault(FileFailure failure) {
  return failure == FileFailure::WriteProtected || failure == FileFailure::IoError ||
         failure == FileFailure::UnknownUnit;
}

void DeviceFaultHandler(FileFailure fault) {
  switch (fault) {
    case FileFailure::WriteProtected: Raise(RunError::PermissionDenied);
    case FileFailure::UnknownUnit: Raise(RunError::DeviceUnavailable);
    default: Raise(RunError::DeviceIoError);
  }
}

void RaiseTransferFailure(const Channel& channel, FileFailure failure) {
  if (IsDeviceFault(failure)) DeviceFaultHandler(failure);
  if (channel.charDevice) Raise(RunError::DeviceIoError);
  Raise(failure == FileFailure::SharingViolation ? RunError::PermissionDenied : RunError::PathFileAccessError);
}

void RaisePositionFailure(FileFailure failure) {
  if (IsDeviceFault(failure)) DeviceFaultHandler(failure);
  Raise(RunError::BadRecordNumber);
}

void CheckWrite(Channel& channel, std::size_t asked, const TransferResult& result) {
  if (result.failure != FileFailure::None && result.failure != FileFailure::DiskFull)
    RaiseTransferFailure(channel, result.failure);
  if (result.failure == FileFailure::None && result.count >= asked) return;
  // The console may swallow one byte (an end-of-file mark) without complaint.
  if (channel.consoleOutput && result.failure == FileFailure::None && result.count + 1 == asked)
    return;
  bool device = channel.charDevice;
  DiscardChannel(channel);
  Raise(device ? RunError::DeviceIoError : RunError::DiskFull);
}

void DiscardChannel(Channel& channel) {
  if (channel.ownsHandle && channel.osHandle >= 0) Files().Close(channel.osHandle);
  channel.osHandle = -1;
  Release(&channel);
}

std::string MakeFullFileName(const Text& name) {
  std::string full;
  if (RunError error = FormFullName(name.view(), full); error != RunError::None) Raise(error);
  return full;
}

ChannelNameCheck CheckChannelName(const Text& name) {
  ChannelNameCheck check;
  if (name.empty()) {
    check.error = RunError::BadFileNameOrNumber;
  } else if (DeviceOf(name.view()) != NoDevice) {
    check.device = true;
  } else if ((check.error = FormFullName(name.view(), check.fullName)) == RunError::None &&
             HasWildcard(name.view())) {
    check.error = RunError::BadFileName;
  }
  if (check.error != RunError::None) check.fullName.clear();
  return check;
}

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
      if (open && target.exists() && open->device == NoDevice &&
          open->fileDevice == target.device && open->fileInode == target.inode)
        Raise(RunError::FileAlreadyOpen);
  }

  FileHandle h = OpenFile(full, mode);
  HandleGuard handle(h);
  Channel* channel = NewChannel(number, mode, bufferSize);
  channel->osHandle = h;
  channel->fullName = full;

  FileFacts facts = Files().Describe(h);
  if (!facts.exists()) {
    delete channel;
    if (IsDeviceFault(facts.failure)) DeviceFaultHandler(facts.failure);
    Raise(RunError::PathFileAccessError);
  }
  channel->fileDevice = facts.device;
  channel->fileInode = facts.inode;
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

namespace {

void CloseNumber(int number) {
  Channel* channel = FindChannel(number);
  if (!channel) return;
  ClosingMark mark(number);
  // A device's statements each end with their flush; only files keep bytes.
  if ((channel->mode == Output || channel->mode == Append) && !channel->charDevice)
    FlushChannel(*channel);
  bool device = channel->charDevice;
  FileFailure f = channel->ownsHandle ? Files().Close(channel->osHandle) : FileFailure::None;
  channel->osHandle = -1;
  Release(channel);
  if (f == FileFailure::None) return;
  if (IsDeviceFault(f)) DeviceFaultHandler(f);
  if (f == FileFailure::DiskFull) Raise(device ? RunError::DeviceIoError : RunError::DiskFull);
  if (device) Raise(RunError::DeviceIoError);
  Raise(f == FileFailure::SharingViolation ? RunError::PermissionDenied : RunError::PathFileAccessError);
}

}  // namespace

FZ_SERVICE void CloseChannel(std::initializer_list<std::int16_t> numbers) {
  FZ_TOOL_CALL();
  if (numbers.size() == 0) return CloseAllChannels();
  for (std::int16_t number : numbers) CloseNumber(number);
}

void CloseAllChannels() {
  for (int number = 1; number <= 255; ++number) CloseNumber(number);
}

Channel* FindChannel(int number) {
  if (number < 1 || number > 255) return nullptr;
  return gTable[static_cast<std::size_t>(number)];
}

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

Channel& ChannelOrRaise(std::int16_t number) {
  Channel* channel = FindChannel(number);
  if (!channel) Raise(RunError::BadFileNameOrNumber);
  return *channel;
}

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

namespace {

// A Binary channel on a handle the tagging step opened itself.
void AdoptBinaryHandle(FileHandle h, const std::string& fullName, std::int16_t number) {
  HandleGuard handle(h);
  Channel* channel = NewChannel(number, Binary, 1);
  channel->osHandle = h;
  channel->fullName = fullName;
  FileFacts facts = Files().Describe(h);
  if (!facts.exists()) {
    delete channel;
    CheckFault(facts.failure);
    Raise(RunError::PathFileAccessError);
  }
  channel->fileDevice = facts.device;
  channel->fileInode = facts.inode;
  channel->osPosition = 0;  // a handle just opened stands at the start
  handle.Keep();
  gTable[static_cast<std::size_t>(number)] = channel;
}

// An open the tagging step made itself that the system refused.
[[noreturn]] void RaiseOwnOpenFailure(FileFailure f) {
  CheckFault(f);
  if (f == FileFailure::DirectoryFull) Raise(RunError::TooManyFiles);
  if (IsAccessDenied(f)) RaiseAccessDenied(f);
  Raise(f == FileFailure::PathNotFound ? RunError::PathNotFound : RunError::PathFileAccessError);
}

}  // namespace

FZ_SERVICE FileFacts NameFacts(const std::string& fullName) {
  FZ_TOOL_CALL();
  return Files().Stat(fullName, /*followLinks=*/false);
}

FZ_SERVICE bool IsStandardStreamFile(const FileFacts& file) {
  FZ_TOOL_CALL();
  // The two streams stay what they are for the whole run: asked once.
  if (!gStreams) gStreams = {Files().Describe(Files().StandardOutput()), Files().Describe(Files().StandardError())};
  for (const FileFacts& stream : *gStreams)
    if (SameFile(stream, file)) return true;
  return false;
}

FZ_SERVICE bool OpenChannelToRead(const std::string& fullName, std::int16_t number) {
  FZ_TOOL_CALL();
  CheckFreeNumber(number);
  OpenResult opened = Files().Open(fullName, Access::Read);
  FileFailure f = opened.failure;
  if (f == FileFailure::FileNotFound) return false;
  if (f != FileFailure::None) RaiseOwnOpenFailure(f);
  AdoptBinaryHandle(opened.handle, fullName, number);
  return true;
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
  OpenResult made = Files().CreateNew(fullName);
  FileFailure f = made.failure;
  if (f == FileFailure::AlreadyExists) return false;
  if (f != FileFailure::None) RaiseOwnOpenFailure(f);
  AdoptBinaryHandle(made.handle, fullName, number);
  return true;
}

void ResetChannels() {
  gStreams.reset();
  for (Channel*& channel : gTable) {
    if (!channel) continue;
    // A channel of a test's stand-in layer is only forgotten: its handle
    // means nothing to the layer now in force.
    if (channel->files == Os().files && channel->ownsHandle && channel->osHandle >= 0)
      Os().files->Close(channel->osHandle);
    delete channel;
    channel = nullptr;
  }
  gClosing = 0;
}

}  // namespace fz
