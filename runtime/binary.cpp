/*
 * Moves raw bytes between text values and open channels, straight through the file layer except in
 * Input mode, where reads go byte by byte through ReadChannelByte. Callers count positions from 1,
 * the channel from 0. MoveTo seeks only when the system's position differs from the channel's, the
 * transfer follows, and Advance then updates both. After a failed transfer the system's position
 * counts as unknown, so that a later one seeks first.
 */
#include "runtime/binary.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/error.h"
#include "runtime/text_lines.h"

namespace fz {

namespace {

constexpr std::int64_t kLastPosition = std::numeric_limits<std::int64_t>::max();

void MoveTo(Channel& channel) {
  if (channel.charDevice || channel.osPosition == channel.position) return;
  // Marked unknown before the seek, since a failed one raises and would otherwise leave a stale
  // position to be trusted.
  channel.osPosition = -1;
  FileFailure f = Os().files->Seek(channel.osHandle, channel.position);
  if (f != FileFailure::None) RaisePositionFailure(f);
  channel.osPosition = channel.position;
}

// After a transfer of `count` bytes; the system's position moved with it
// only when the transfer did not fail.
void Advance(Channel& channel, std::size_t count, bool whole) {
  // Comparing against the room left avoids the overflow that adding `count` first could cause.
  if (static_cast<std::uint64_t>(kLastPosition - channel.position) < count) {
    channel.osPosition = -1;
    RaiseRunError(RunError::BadRecordNumber);
  }
  std::int64_t next = channel.position + static_cast<std::int64_t>(count);
  channel.osPosition = whole ? next : -1;
  channel.position = next;
}

void Put(std::int16_t number, std::optional<std::int64_t> position, const Text& bytes) {
  Channel& channel = ChannelOrRaise(number);
  // Record transfers are not offered, so Random is refused with the rest.
  if (channel.mode != Binary) RaiseRunError(RunError::BadFileMode);
  // An empty text leaves before the position is applied, so even a given position does not move
  // the channel.
  if (bytes.empty()) return;
  if (position) channel.position = *position - 1;
  MoveTo(channel);
  TransferResult r = Os().files->Write(channel.osHandle, bytes.data(), bytes.size());
  // DiskFull passes through, because some bytes may have been stored; CheckWrite deals with it
  // below.
  if (r.failure != FileFailure::None && r.failure != FileFailure::DiskFull) {
    channel.osPosition = -1;
    RaiseTransferFailure(channel, r.failure);
  }
  Advance(channel, r.count, r.failure == FileFailure::None);
  // Set before CheckWrite, which may delete the channel; nothing may touch `channel` after that
  // call.
  channel.moreData = true;
  CheckWrite(channel, bytes.size(), r);
}

}  // namespace

FZ_SERVICE void WriteBytes(std::int16_t number, std::int64_t position, const Text& bytes) {
  FZ_TOOL_CALL();
  // The position is judged before the number is looked at.
  if (position <= 0) RaiseRunError(RunError::BadRecordNumber);
  Put(number, position, bytes);
}

FZ_SERVICE void WriteBytes(std::int16_t number, const Text& bytes) {
  FZ_TOOL_CALL();
  Put(number, std::nullopt, bytes);
}

FZ_SERVICE void SetBinaryPosition(std::int16_t number, std::int64_t position) {
  FZ_TOOL_CALL();
  if (position <= 0) RaiseRunError(RunError::BadRecordNumber);
  Channel& channel = ChannelOrRaise(number);
  if (channel.mode != Binary) RaiseRunError(RunError::BadFileMode);
  // No seek happens here: position 1 is stored as 0, and the next transfer's MoveTo acts on it.
  channel.position = position - 1;
  channel.moreData = true;
}

FZ_SERVICE Text ReadBytes(std::int16_t count, std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  if (channel.mode == Output || channel.mode == Append) RaiseRunError(RunError::InputPastEndOfFile);
  if (count < 0) RaiseRunError(RunError::IllegalFunctionCall);
  // Comes before the Random test, so a zero count gives an empty text there instead of
  // BadFileMode.
  if (count == 0) return Text();
  if (channel.mode == Random) RaiseRunError(RunError::BadFileMode);
  const auto wanted = static_cast<std::size_t>(count);
  // The room is held before anything is read, so a large count can fail
  // even where fewer bytes remain.
  TextRoomReservation room(wanted);
  std::string bytes(wanted, '\0');

  if (channel.mode == Input) {
    for (std::size_t i = 0; i < wanted; ++i) {
      int byte = ReadChannelByte(channel);
      if (byte == kEndOfData) RaiseRunError(RunError::InputPastEndOfFile);
      bytes[i] = static_cast<char>(byte);
    }
  } else {
    MoveTo(channel);
    TransferResult r = Os().files->Read(channel.osHandle, bytes.data(), wanted);
    if (r.failure != FileFailure::None) {
      channel.osPosition = -1;
      RaiseTransferFailure(channel, r.failure);
    }
    Advance(channel, r.count, true);
    // A short read is no error: asked for 10 with 4 left, it returns 4 bytes, advances by 4 and
    // clears `moreData`.
    channel.moreData = r.count == wanted;
    bytes.resize(r.count);
  }
  room.Release();
  return Text(std::move(bytes));
}

}  // namespace fz
