/*
 * Exercises byte transfers on numbered channels: reading, writing and positioning, the end-of-file
 * state, and the run error each refusal or short transfer raises. Each test opens its channels on
 * a fresh ChannelBench, whose file layer logs calls and can be told to fail, so the checks cover
 * both the bytes that reach the disk and the calls spent on them. Positions passed to calls count
 * from 1, while a channel's position field holds the number of bytes before the next transfer. A
 * refused transfer leaves its channel open, whereas a write the device cuts short discards it,
 * apart from the one byte a terminal may swallow.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/text_lines.h"
#include "tests/support/channel_bench.h"
#include "tests/support/text_room.h"

namespace fz::testing {
namespace {

TEST(Binary, TagThenCopyOneByteAtATime) {
  // Seven bytes, among them a line break, 0x1A and a zero byte, which a binary copy must pass
  // through unchanged. The zero byte is appended by count because a plain literal would end at it.
  const std::string held = std::string("a\r\n\x1A", 4) + std::string(1, '\0') + "\xFFz";
  for (const std::string& content : {held, std::string()}) {
    SCOPED_TRACE(content.size());
    ChannelBench bench;
    bench.Put("TEMP.TMP", content);
    Open("NAME.TXT", 1, Binary);
    Open("TEMP.TMP", 2, Binary);
    EXPECT_EQ(AtEndOfFile(2), 0);  // even on an empty file
    WriteBytes(1, 1, Text("%AO"));
    EXPECT_EQ(FindChannel(1)->position, 3);
    // Drops the calls made by the opens and the tag, so the counts below belong to the copy loop
    // alone.
    bench.files.log.clear();

    std::size_t reads = 0;
    // The end shows once a read comes back empty, not when the last byte is taken: seven bytes
    // need eight reads, an empty file one. The bound on reads stops the loop if the end is never
    // reported.
    do {
      Text byte = ReadBytes(1, 2);
      ++reads;
      bool last = reads == content.size() + 1;
      EXPECT_EQ(byte.size(), last ? 0u : 1u);
      EXPECT_EQ(FindChannel(2)->moreData, !last);
      WriteBytes(1, byte);
    } while (AtEndOfFile(2) == 0 && reads <= content.size() + 1);

    EXPECT_EQ(reads, content.size() + 1);
    // One transfer per call; the empty write costs nothing. Each transfer goes
    // on where the channel's last one ended, so only the first read positions.
    EXPECT_EQ(bench.files.Count(FileCall::Read), reads);
    EXPECT_EQ(bench.files.Count(FileCall::Write), content.size());
    EXPECT_EQ(bench.files.Count(FileCall::Seek), 1u);
    EXPECT_EQ(FindChannel(1)->position, static_cast<std::int32_t>(content.size() + 3));
    EXPECT_EQ(bench.Get("NAME.TXT"), "%AO" + content);  // nothing is buffered
    CloseChannel({1});
    CloseChannel({2});
    EXPECT_EQ(bench.Get("NAME.TXT"), "%AO" + content);
  }
}

TEST(Binary, ReadsOfSeveralBytes) {
  ChannelBench bench;
  bench.Put("f.bin", "0123456789");
  Open("f.bin", 1, Binary);
  EXPECT_EQ(ReadBytes(4, 1).view(), "0123");
  EXPECT_EQ(AtEndOfFile(1), 0);
  // Six bytes are left, so this read falls short of its count, and that sets the end of file. The
  // first read got all four bytes it asked for and did not.
  EXPECT_EQ(ReadBytes(32767, 1).view(), "456789");
  EXPECT_EQ(AtEndOfFile(1), -1);
  // The log holds the sizes asked for, not the six bytes the second read returned.
  EXPECT_EQ(bench.files.Sizes(FileCall::Read), (std::vector<std::size_t>{4, 32767}));
  // A write elsewhere moves the position there; the next read goes on from it.
  WriteBytes(1, 3, Text("ab"));
  // The write also takes back the end of file reached above. It replaced "23" at positions 3 and
  // 4, so reading resumes at "45".
  EXPECT_EQ(AtEndOfFile(1), 0);
  EXPECT_EQ(ReadBytes(2, 1).view(), "45");
  CloseChannel({1});
  EXPECT_EQ(bench.Get("f.bin"), "01ab456789");
}

TEST(Binary, CountZeroAndNegative) {
  ChannelBench bench;
  bench.Put("f.bin", "x");
  Open("f.bin", 1, Binary);
  ExpectRunError(5, [] { ReadBytes(-1, 1); });
  // A count of zero returns empty text without touching the file or the end state, whichever way
  // that state stands. The single read logged at the end is the one of two bytes.
  EXPECT_EQ(ReadBytes(0, 1).view(), "");
  EXPECT_TRUE(FindChannel(1)->moreData);
  ReadBytes(2, 1);
  EXPECT_FALSE(FindChannel(1)->moreData);
  EXPECT_EQ(ReadBytes(0, 1).view(), "");
  EXPECT_FALSE(FindChannel(1)->moreData);
  EXPECT_EQ(bench.files.Count(FileCall::Read), 1u);
}

TEST(Binary, TheRoomIsReservedBeforeTheRead) {
  ChannelBench bench;
  bench.Put("f.bin", "abc");
  Open("f.bin", 1, Binary);
  // Leaves room for 100 bytes more: a read of 200 fails with 14 before the file is touched, so the
  // next read still starts at the first byte.
  SetTextRoomCapacity(TextRoomInUse() + 100);
  ExpectRunError(14, [] { ReadBytes(200, 1); });
  EXPECT_EQ(bench.files.Count(FileCall::Read), 0u);
  ExpectRunError(0, [] { EXPECT_EQ(ReadBytes(100, 1).view(), "abc"); });
  // The capacity was not set through the bench, so it has to be put back by hand for the tests
  // that follow.
  ResetTextRoom();
}

TEST(Binary, PositionNumberAndModeErrorsInTheirOrder) {
  struct Case {
    const char* label;
    std::function<void()> action;
    int error;
  };
  const Text abc("abc"), empty;
  // Overlapping mistakes show which check comes first: a position below 1 (63) beats a free number
  // (52), and both apply to empty text too. The wrong mode gives 54 for a write and 62 for a read,
  // and it beats a negative count, which would otherwise raise 5.
  const std::vector<Case> cases = {
      {"position 0", [&] { WriteBytes(1, 0, abc); }, 63},
      {"position -1", [&] { WriteBytes(1, -1, abc); }, 63},
      {"position 0, free number", [&] { WriteBytes(7, 0, abc); }, 63},
      {"position 0, empty text", [&] { WriteBytes(1, 0, empty); }, 63},
      {"position 1, free number", [&] { WriteBytes(7, 1, abc); }, 52},
      {"empty text, free number", [&] { WriteBytes(7, empty); }, 52},
      {"read, free number", [&] { ReadBytes(1, 7); }, 52},
      {"read, number 0", [&] { ReadBytes(1, 0); }, 52},
      {"write on Input", [&] { WriteBytes(2, abc); }, 54},
      {"write on Output", [&] { WriteBytes(3, 1, abc); }, 54},
      {"empty write on Output", [&] { WriteBytes(3, empty); }, 54},
      {"read on Output", [&] { ReadBytes(1, 3); }, 62},
      {"negative read on Output", [&] { ReadBytes(-1, 3); }, 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    bench.Put("b.bin", "123");
    bench.Put("i.txt", "in");
    Open("b.bin", 1, Binary);
    Open("i.txt", 2, Input);
    Open("o.txt", 3, Output);
    bench.files.log.clear();
    ExpectRunError(c.error, c.action);
    EXPECT_EQ(bench.files.Count(FileCall::Write) + bench.files.Count(FileCall::Read), 0u);
    ASSERT_NE(FindChannel(1), nullptr);
    EXPECT_EQ(FindChannel(1)->position, 0);
  }
}

// Sparse files: the positions cost no disk.
TEST(Binary, TransfersGoOnPastTwoGibibytesAndFarther) {
  ChannelBench bench;
  bench.Put("sparse.bin", "");
  Open("sparse.bin", 1, Binary);
  const std::int64_t lastOf32Bits = 2147483647;
  ExpectRunError(0, [&] {
    // Across the last position a signed 32-bit count reaches.
    WriteBytes(1, lastOf32Bits - 1, Text("abcd"));
    EXPECT_EQ(FindChannel(1)->position, lastOf32Bits + 2);
    WriteBytes(1, Text("ef"));
    // "abcd" began at 2147483646 and "ef" followed without a position, so a read from there
    // returns all six bytes and, asked for ten, meets the end.
    SetBinaryPosition(1, lastOf32Bits - 1);
    EXPECT_EQ(ReadBytes(10, 1).view(), "abcdef");
    EXPECT_EQ(AtEndOfFile(1), -1);
    // Past what 32 bits hold at all.
    WriteBytes(1, std::int64_t{5} << 30, Text("far"));
    SetBinaryPosition(1, (std::int64_t{5} << 30) + 1);
    EXPECT_EQ(ReadBytes(2, 1).view(), "ar");
  });
  CloseChannel({1});
  // "far" starts at position 5 * 2^30, with one byte fewer than that before it, so its three bytes
  // end the file at 5 * 2^30 + 2.
  EXPECT_EQ(std::filesystem::file_size(bench.dir / "sparse.bin"), (std::uintmax_t{5} << 30) + 2);
}

TEST(Binary, AnEmptyWriteChangesNothing) {
  ChannelBench bench;
  bench.Put("f.bin", "abc");
  Open("f.bin", 1, Binary);
  // Three of five bytes arrive, so the end is reached. An empty write, even one naming position 2,
  // must neither move the position nor clear that state, as a write of real bytes would.
  ReadBytes(5, 1);
  std::int32_t position = FindChannel(1)->position;
  bench.files.log.clear();
  WriteBytes(1, 2, Text());
  WriteBytes(1, Text());
  EXPECT_EQ(FindChannel(1)->position, position);
  EXPECT_FALSE(FindChannel(1)->moreData);
  EXPECT_TRUE(bench.files.log.empty());
  EXPECT_EQ(bench.Get("f.bin"), "abc");
}

TEST(Binary, ReadBytesOnInputTakesBytesThroughTheLineBuffer) {
  ChannelBench bench;
  // The literal is split because D is a hex digit and would otherwise join the \x1A escape. On an
  // Input channel 0x1A ends the data: "D" is not reached, and reading on raises 62 where a Binary
  // channel returns empty text.
  bench.Put("i.txt", "AB\r\nC\x1A" "D");
  Open("i.txt", 2, Input);
  EXPECT_EQ(ReadBytes(4, 2).view(), "AB\r\n");
  EXPECT_EQ(ReadLine(2).view(), "C");
  ExpectRunError(62, [] { ReadBytes(1, 2); });
}

TEST(Binary, TransferFailures) {
  using F = FileFailure;
  struct Case {
    const char* label;
    FileCall call;
    F failure;
    bool write;
    int error;
  };
  const Case cases[] = {
      {"read denied", FileCall::Read, F::AccessDenied, false, 75},
      {"read locked", FileCall::Read, F::SharingViolation, false, 70},
      {"read I/O error", FileCall::Read, F::IoError, false, 57},
      {"write denied", FileCall::Write, F::Other, true, 75},
      {"write locked", FileCall::Write, F::SharingViolation, true, 70},
      {"write-protected", FileCall::Write, F::WriteProtected, true, 70},
      {"unknown unit", FileCall::Write, F::UnknownUnit, true, 68},
      {"position refused on read", FileCall::Seek, F::Other, false, 63},
      {"position refused on write", FileCall::Seek, F::Other, true, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    bench.Put("f.bin", "abc");
    Open("f.bin", 1, Binary);
    // Set after the open, so that the failure meets the transfer itself.
    bench.files.Fail(c.call).On("/f.bin").With(c.failure);
    ExpectRunError(c.error, [&] {
      if (c.write) WriteBytes(1, Text("x"));
      else ReadBytes(1, 1);
    });
    EXPECT_NE(FindChannel(1), nullptr);  // a refusal leaves the channel open
    EXPECT_EQ(bench.Get("f.bin"), "abc");
  }
}

TEST(Binary, AShortWriteDiscardsTheChannelAndRaisesDiskFull) {
  ChannelBench bench;
  Open("f.bin", 1, Binary);
  Open("g.bin", 2, Binary);
  bench.files.Fail(FileCall::Write).On("/f.bin").Storing(2);
  ExpectRunError(61, [] { WriteBytes(1, 1, Text("abcd")); });
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_NE(FindChannel(2), nullptr);
  EXPECT_EQ(bench.Get("f.bin"), "ab");
  // The count is taken once channel 1 is gone, so a second close of its file would show as one too
  // many.
  std::size_t closes = bench.files.Count(FileCall::Close);
  CloseAllChannels();
  EXPECT_EQ(bench.files.Count(FileCall::Close), closes + 1);  // only channel 2 was left
}

TEST(Binary, AFullCharacterDeviceRaisesDeviceIoError) {
  ChannelBench bench;
  // Linux refuses writes to this device as if the disk were full. On a character device that gives
  // 57, not the 61 of a regular file.
  Open("/dev/full", 1, Binary);
  ExpectRunError(57, [] { WriteBytes(1, 1, Text("x")); });
  EXPECT_EQ(FindChannel(1), nullptr);
}

// A terminal may swallow one byte of a write without complaint; another
// device may not.
TEST(Binary, ShortWritesOnDevices) {
  struct Case {
    bool terminal;
    std::size_t stored;
    int error;
  };
  // Of three bytes, two stored means one missing, which a terminal is forgiven and another device
  // is not. With two missing, the terminal fails as well.
  for (const Case& c : {Case{true, 2, 0}, Case{true, 1, 57}, Case{false, 2, 57}}) {
    SCOPED_TRACE(::testing::Message() << c.terminal << " " << c.stored);
    ChannelBench bench;
    bench.files.describeAsCharDevice = true;
    bench.files.describeAsTerminal = c.terminal;
    Open("dev", 1, Binary);
    bench.files.Fail(FileCall::Write).On("/dev").Storing(c.stored);
    ExpectRunError(c.error, [] { WriteBytes(1, Text("abc")); });
    EXPECT_EQ(FindChannel(1) != nullptr, c.error == 0);
  }
}

TEST(Binary, AChannelOpenedForReadingOnlyRefusesWritesWithPathFileAccessError) {
  ChannelBench bench;
  bench.Put("ro.bin", "abc");
  // Two attempts to open are denied and the next succeeds with read access, so the open itself
  // raises nothing and the refusal comes at the first write.
  bench.files.Fail(FileCall::Open).On("/ro.bin").Times(2).With(FileFailure::AccessDenied);
  Open("ro.bin", 1, Binary);
  ASSERT_EQ(bench.files.OpenAccesses().back(), Access::Read);
  EXPECT_EQ(ReadBytes(3, 1).view(), "abc");
  ExpectRunError(75, [] { WriteBytes(1, 1, Text("X")); });
  EXPECT_NE(FindChannel(1), nullptr);
  EXPECT_EQ(bench.Get("ro.bin"), "abc");
}

}  // namespace
}  // namespace fz::testing
