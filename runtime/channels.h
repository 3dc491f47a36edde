// File channels: the state behind each open file number, and how files are
// opened, flushed and closed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime/file_failures.h"
#include "runtime/file_names.h"
#include "runtime/run_errors.h"
#include "runtime/text.h"

namespace fz {

enum OpenMode : std::uint8_t {
  Input = 1,
  Output = 2,
  Random = 4,
  Append = 8,
  Binary = 32,
};

struct Channel {
  std::uint8_t mode = 0;
  FileHandle osHandle = -1;
  std::int8_t device = NoDevice;
  bool moreData = false;
  bool charDevice = false;
  bool consoleOutput = false;
  bool truncatePending = false;
  std::uint16_t bufferSize = 0;
  std::int64_t position = 0;  // 64-bit: a file of any size is copied
  // Where the system's own file position stands, when known (-1: not known):
  // a transfer that continues where the last one ended needs no seek.
  std::int64_t osPosition = -1;
  std::uint16_t bufferFill = 0;
  std::uint16_t bufferIndex = 0;
  std::uint8_t column = 0;
  std::vector<unsigned char> buffer;
  std::string fullName;

  // Which file this is, for the already-open test of Output opens.
  std::uint64_t fileDevice = 0;
  std::uint64_t fileInode = 0;
  // What its file was when the channel was made.
  FileFacts openFacts;
  // Named devices share the process's standard handles and never close them.
  bool ownsHandle = true;
  // The file layer that opened it (tests swap layers between channels).
  FileSystem* files = nullptr;
  std::int16_t number = 0;
  // Input: every byte the system has delivered so far, so that where a line
  // begins in the file can be told.
  std::uint64_t bytesDelivered = 0;
};

// No name is opened and nothing is raised unless its step says so. The mode
// word: low byte the OpenMode, high byte the access (low four bits) and
// sharing (high four bits) requests.
void OpenChannel(const Text& name, std::int16_t number, std::int16_t recordLength, std::uint16_t modeWord);
// An empty list closes every channel; numbers that name none are passed over.
void CloseChannel(std::initializer_list<std::int16_t> numbers);
void CloseAllChannels();
// None for numbers outside 1 to 255 and for free numbers.
Channel* FindChannel(int number);
// The channel a transfer begins with: BadFileNameOrNumber when none.
Channel& ChannelOrRaise(std::int16_t number);
void FlushChannel(Channel& channel);

// For the channel services of other files: the number must be free (raises
// BadFileNameOrNumber or FileAlreadyOpen otherwise); a Binary channel is made
// on a handle just opened (closed again when that fails); an open of the
// system's that failed is raised by its operation's table, unless a stop
// signal ended its wait (then the run ends as the stop).
void CheckFreeNumber(std::int16_t number);
// `known`: the facts the open learnt, so that they are not asked again.
void AdoptBinaryHandle(FileHandle handle, const std::string& fullName, std::int16_t number,
                       const std::optional<FileFacts>& known = std::nullopt);
// An Input channel on a handle that its owner keeps: read from where the
// handle stands, never closed by the channel.
void AdoptSharedInput(FileHandle handle, const std::string& fullName, std::int16_t number);
[[noreturn]] void RaiseOpenFailure(FileOperation operation, FileFailure failure);

// The failure rules, shared by the text-line and binary transfers.
bool IsDeviceFault(FileFailure failure);
// Hardware-like faults: never asked about, never retried.
[[noreturn]] void DeviceFaultHandler(FileFailure fault);
// A read or write the system refused.
[[noreturn]] void RaiseTransferFailure(const Channel& channel, FileFailure failure);
// Moving the file position failed.
[[noreturn]] void RaisePositionFailure(FileFailure failure);
// After a write: a refusal raises as above; fewer bytes stored than asked
// discards the channel and raises DiskFull (DeviceIoError on a character
// device).
void CheckWrite(Channel& channel, std::size_t asked, const TransferResult& result);
// Closes the handle at once and frees the number, reporting nothing.
void DiscardChannel(Channel& channel);

// Takes an open channel off its number (now free) and keeps it as it is
// until TakeChannelBack gives it a free number again: files opened ahead of
// their turn. What is still set aside when every channel closes is closed
// with them, unflushed.
int SetChannelAside(std::int16_t number);
// A channel set aside, still there; and its close, that channel's number
// being free from then on for another.
Channel& ChannelSetAside(int aside);
void CloseChannelSetAside(int aside);
void TakeChannelBack(int aside, std::int16_t number);

}  // namespace fz
