/*
 * Reads and writes lines of text over a channel's buffer, one byte at a time. Reads refill the
 * buffer when it runs out and clear moreData at the end of the data, after which no further read
 * is tried. The end test and the line reader look one byte ahead and step the buffer index back,
 * which works only right after a byte was delivered. Writes fill the same buffer and flush it when
 * full, or after each line on a device.
 */
#include "runtime/text_lines.h"

#include <string>

#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/error.h"

namespace fz {

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kCtrlZ = 26;
// A line is gathered in pieces of this size, each joined onto the text.
constexpr std::size_t kPieceBytes = 255;

void PutBackByte(Channel& channel) { --channel.bufferIndex; }

void WriteChannelByte(Channel& channel, unsigned char byte) {
  if (channel.charDevice && byte == kCtrlZ) return;
  // A full buffer is flushed only when another byte comes, so a line that exactly fills it stays
  // there until then.
  if (channel.bufferIndex == channel.bufferSize) FlushChannel(channel);
  channel.buffer[channel.bufferIndex++] = byte;
  // Control bytes other than the carriage return leave the column as it was.
  if (byte == kCr)
    channel.column = 0;
  else if (byte >= 32)
    ++channel.column;
}

}  // namespace

int ReadChannelByte(Channel& channel) {
  if (!channel.moreData) return kEndOfData;
  if (channel.bufferIndex == channel.bufferFill) {
    channel.osPosition = -1;
    TransferResult r = Os().files->Read(channel.osHandle, channel.buffer.data(), channel.bufferSize);
    if (r.failure != FileFailure::None) RaiseTransferFailure(channel, r.failure);
    if (r.count == 0) {
      channel.moreData = false;
      return kEndOfData;
    }
    // The count grows by whole blocks, ahead of what the caller has taken; InputOffset corrects
    // for that.
    channel.bytesDelivered += r.count;
    channel.bufferFill = static_cast<std::uint16_t>(r.count);
    channel.bufferIndex = 0;
  }
  unsigned char byte = channel.buffer[channel.bufferIndex++];
  // On a character device the Ctrl-Z is delivered as an ordinary byte.
  if (byte == kCtrlZ && !channel.charDevice) {
    // The Ctrl-Z stays unread: the data ends here for good.
    PutBackByte(channel);
    channel.moreData = false;
    return kEndOfData;
  }
  return byte;
}

FZ_SERVICE void WriteLine(std::int16_t number, const Text& text) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  // Binary refuses at its first byte, before anything is stored; record
  // transfers are not offered.
  if (channel.mode == Input || channel.mode == Binary || channel.mode == Random)
    RaiseRunError(RunError::BadFileMode);
  for (std::size_t i = 0; i < text.size(); ++i) WriteChannelByte(channel, text[i]);
  WriteChannelByte(channel, kCr);
  if (channel.device != Scrn && channel.device != Com1 && channel.device != Com2)
    WriteChannelByte(channel, kLf);
  // A line for a device goes out at once; one for a disk file may wait in the buffer.
  if (channel.charDevice || channel.device != NoDevice) FlushChannel(channel);
}

FZ_SERVICE Text ReadLine(std::int16_t number, LineEnds ends, bool* zeroDropped) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  if (channel.mode == Output || channel.mode == Append) RaiseRunError(RunError::InputPastEndOfFile);
  if (channel.mode == Binary || channel.mode == Random) RaiseRunError(RunError::BadFileMode);
  int byte = ReadChannelByte(channel);
  // Only a read that starts at the end raises. Data that ends after at least one byte gives a last
  // line without its line end.
  if (byte == kEndOfData) RaiseRunError(RunError::InputPastEndOfFile);

  Text line;
  std::string piece;
  if (zeroDropped) *zeroDropped = false;
  auto take = [&](int b) {
    if (b == 0) {
      if (zeroDropped) *zeroDropped = true;
      return;
    }
    piece += static_cast<char>(b);
    if (piece.size() == kPieceBytes) {
      line += Text(piece);
      piece.clear();
    }
  };
  bool afterLineFeed = false;
  for (; byte != kEndOfData; byte = ReadChannelByte(channel)) {
    // With line feeds kept, A, 10, 13, B, 13, 10 gives the four bytes A, 10, 13, B: the first 13
    // follows a line feed and so does not end the line. After several line feeds in a row the rule
    // still holds for the next byte.
    if (afterLineFeed) {
      // The byte after a line feed is text whatever it is; a zero still drops.
      afterLineFeed = byte == kLf;
      take(byte);
      continue;
    }
    if (byte == kCr) {
      if (channel.device == NoDevice) {
        // On a disk file CR LF counts as one line end, and any other byte after the CR begins the
        // next line. A device is not read ahead, as that could wait for input not yet typed or
        // sent.
        int next = ReadChannelByte(channel);
        if (next != kEndOfData && next != kLf) PutBackByte(channel);
      }
      break;
    }
    if (byte == kLf) {
      if (ends == LineEnds::AlsoLineFeed) break;
      afterLineFeed = true;
    }
    take(byte);
  }
  if (!piece.empty()) line += Text(piece);
  return line;
}

std::uint64_t InputOffset(std::int16_t number) {
  const Channel& channel = ChannelOrRaise(number);
  // Takes off the current block and adds the part of it already read: 600 delivered, the last
  // block 88 long and 10 of it taken, gives 522.
  return channel.bytesDelivered - channel.bufferFill + channel.bufferIndex;
}

FZ_SERVICE std::int16_t AtEndOfFile(std::int16_t number) {
  FZ_TOOL_CALL();
  Channel& channel = ChannelOrRaise(number);
  if (channel.mode == Output || channel.mode == Append) RaiseRunError(RunError::BadFileMode);
  if (!channel.moreData) return -1;
  if (channel.mode != Input) return 0;
  // The test may have to refill the buffer, so it can raise a transfer failure or wait on a
  // device. The byte it took is put back for the next read.
  if (ReadChannelByte(channel) == kEndOfData) return -1;
  PutBackByte(channel);
  return 0;
}

}  // namespace fz
