// File channels: the state behind each open file number, and how files are
// opened, flushed and closed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/files.h"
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

// The mode word: low byte the OpenMode, high byte the access (low four bits)
// and sharing (high four bits) requests.
constexpr std::uint16_t ModeWord(OpenMode mode, unsigned access = 0, unsigned sharing = 0) {
  return static_cast<std::uint16_t>(mode | (access & 0xF) << 8 | (sharing & 0xF) << 12);
}

// Named devices of the services; 0 is a file (or a device the system names).
enum DeviceCode : std::int8_t {
  NoDevice = 0,
  Kybd = -1,
  Scrn = -2,
  Cons = -3,
  Com1 = -4,
  Com2 = -5,
  Lpt1 = -6,
  Lpt2 = -7,
  Lpt3 = -8,
  Pipe = -9,
};

inline constexpr std::size_t kMaxFullNameBytes = 4095;
inline constexpr std::size_t kMaxNameComponentBytes = 255;

struct Channel {
  std::uint8_t mode = 0;
  FileHandle osHandle = -1;
  std::int8_t device = NoDevice;
  std::uint8_t lineWidth = 0;
  bool moreData = false;
  bool charDevice = false;
  bool consoleOutput = false;
  bool truncatePending = false;
  bool rawDevice = false;
  std::uint16_t bufferSize = 0;
  std::int32_t position = 0;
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
  // Named devices share the process's standard handles and never close them.
  bool ownsHandle = true;
  // The file layer that opened it (tests swap layers between channels).
  FileSystem* files = nullptr;
  std::int16_t number = 0;
  // Input: every byte the system has delivered so far, so that where a line
  // begins in the file can be told.
  std::uint64_t bytesDelivered = 0;
};

// No name is opened and nothing is raised unless its step says so.
void OpenChannel(const Text& name, std::int16_t number, std::int16_t recordLength,
                 std::uint16_t modeWord);
// An empty list closes every channel; numbers that name none are passed over.
void CloseChannel(std::initializer_list<std::int16_t> numbers);
void CloseAllChannels();
// None for numbers outside 1 to 255 and for free numbers.
Channel* FindChannel(int number);
// The channel a transfer begins with: BadFileNameOrNumber when none.
Channel& ChannelOrRaise(std::int16_t number);
void FlushChannel(Channel& channel);

// The absolute name under which a file name is opened: "." and ".." resolved,
// each existing component spelt as on disk. Raises BadFileName or
// DeviceUnavailable.
std::string MakeFullFileName(const Text& name);

// What OpenChannel would make of a name, without raising: `error` is the
// error the name alone would give (BadFileNameOrNumber, BadFileName or
// DeviceUnavailable), else None.
struct ChannelNameCheck {
  RunError error = RunError::None;
  bool device = false;   // one of the named devices
  std::string fullName;  // for a file name without error
};
ChannelNameCheck CheckChannelName(const Text& name);

// For the tagging step: brings a channel's data to stable storage (buffered
// output first), sets its file's permission bits, tells what its file is.
// BadFileNameOrNumber when the number names no channel; failures as for
// transfers.
void SyncChannel(std::int16_t number);
void SetChannelPermissions(std::int16_t number, unsigned bits);
// Gives the channel's file to this owner and group; false when the system
// refuses (only root may give a file away). Raises BadFileNameOrNumber only.
bool SetChannelOwner(std::int16_t number, std::uint32_t owner, std::uint32_t group);
FileFacts ChannelFileFacts(std::int16_t number);
// What the entry of a full name is now, a symbolic link not followed; a
// missing entry says so in its failure, nothing is raised.
FileFacts NameFacts(const std::string& fullName);
// Whether a file is this process's own standard output or standard error.
bool IsStandardStreamFile(const FileFacts& file);
// Opens the existing file of a full name as a Binary channel for reading
// only; never creates one. False, with nothing opened, when it is missing.
bool OpenChannelToRead(const std::string& fullName, std::int16_t number);
enum class WriterHold {
  Held,         // anyone who opens the file to write waits, and is seen waiting
  InUse,        // someone has it open for writing now
  Unavailable,  // the system offers no such hold here; nothing changed
};
// Asks the system to hold back whoever opens the channel's file to write.
WriterHold HoldChannelAgainstWriters(std::int16_t number);
// Whether someone waits to open a held channel's file for writing.
bool ChannelWriterWaiting(std::int16_t number);
// Creates a new file of a full name as a Binary channel, open for reading
// and writing whatever the umask, its bits at most the owner's read and
// write. False, with nothing opened or created, when any entry of that name
// is there.
bool OpenNewChannel(const std::string& fullName, std::int16_t number);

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

void ResetChannels();

}  // namespace fz
