/*
 * Checks line input and output on numbered channels against exact file bytes. A bench supplies the
 * files and records the calls made on them, so the tests see both the content and when it moved
 * through the 512-byte buffer. The reading tests walk tables of byte fixtures in which lines,
 * end-of-file answers and raised errors follow one another. The writing tests look at the file
 * before and after the close, because output stays in the buffer until that is flushed. The rest
 * cover wrong modes and numbers, binary channels and character devices.
 */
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

// One step of reading a fixture: a line expected, an end-of-file answer
// expected, or a ReadLine expected to raise.
struct Step {
  enum Kind { Line, Eof, Raises } kind;
  std::string text;  // the line
  int value = 0;     // AtEndOfFile's answer, or the error number
};
// Shorthands for the fixtures below: {L("A"), E(-1), X(62)} reads a line "A", then expects the end
// of the file, then a read that raises error 62.
Step L(std::string text) { return {Step::Line, std::move(text)}; }
Step E(int value) { return {Step::Eof, {}, value}; }
Step X(int error) { return {Step::Raises, {}, error}; }

TEST(TextLines, ReadLineAndAtEndOfFileOverByteFixtures) {
  const std::string cr = "\r", lf = "\n", crlf = "\r\n", z = "\x1A";
  // Sized around the 512-byte block: 511 bytes and a CR fill the first block exactly, so the
  // matching LF arrives with the next one. 600 bytes make a line that spans two blocks.
  const std::string x511(511, 'x'), x600(600, 'y');
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<Step> steps;
  };
  // CR ends a line and takes a directly following LF with it, so CR CR LF makes two empty lines.
  // An LF met first is text, and so is a CR right behind it: "A", LF, CR, "B", CR LF is one line.
  // Zero bytes vanish, and Ctrl-Z ends the data even with more bytes behind it. The 40000-byte
  // line raises 5 instead of being cut.
  const std::vector<Case> cases = {
      {"empty file", "", {E(-1), X(62)}},
      {"CR LF only", crlf, {E(0), L(""), E(-1), X(62)}},
      {"last line without its end", "A" + crlf + "B", {L("A"), E(0), L("B"), E(-1), X(62)}},
      {"Ctrl-Z after the last line", "A" + crlf + z, {L("A"), E(-1), X(62)}},
      {"Ctrl-Z ends the data", "A" + z + "B" + crlf, {L("A"), E(-1), X(62)}},
      {"lone CR ends a line", "A" + cr + "B" + crlf, {L("A"), L("B"), E(-1)}},
      {"CR CR LF", cr + crlf, {L(""), L(""), E(-1)}},
      {"LF inside a line", "A" + lf + "B" + crlf, {L("A\nB"), E(-1)}},
      {"CR right after LF is text", "A" + lf + cr + "B" + crlf, {L("A\n\rB"), E(-1)}},
      {"LF LF CR", "A" + lf + lf + cr + "B" + crlf, {L("A\n\n\rB"), E(-1)}},
      {"zero bytes dropped", std::string("A\0B", 3) + crlf, {L("AB"), E(-1)}},
      {"data ends after LF", "A" + lf, {L("A\n"), E(-1)}},
      {"line of 600 bytes", x600 + crlf + "Z", {L(x600), L("Z"), E(-1)}},
      {"CR ends one block, LF starts the next", x511 + crlf + "B", {L(x511), L("B"), E(-1)}},
      {"CR ends one block, text starts the next", x511 + cr + "B", {L(x511), L("B"), E(-1)}},
      {"Ctrl-Z starts the next block", std::string(510, 'x') + crlf + z + "B", {L(std::string(510, 'x')), E(-1)}},
      {"line past the longest text", std::string(40000, 'w'), {X(5)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new bench for each case lets number 9 be opened again, although the loop never closes it.
    ChannelBench bench;
    bench.Put("in.txt", c.bytes);
    Open("in.txt", 9, Input);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      const Step& s = c.steps[i];
      if (s.kind == Step::Line) {
        Text line;
        ExpectRunError(0, [&] { line = ReadLine(9); });
        EXPECT_EQ(line.view(), s.text);
      } else if (s.kind == Step::Eof) {
        // Starts at 1, which is neither of the two answers, so a call that assigns nothing is
        // noticed.
        std::int16_t eof = 1;
        ExpectRunError(0, [&] { eof = AtEndOfFile(9); });
        EXPECT_EQ(eof, s.value);
      } else {
        // The read must raise before its result is assigned, so the variable keeps its former
        // text.
        Text kept("before");
        ExpectRunError(s.value, [&] { kept = ReadLine(9); });
        EXPECT_EQ(kept.view(), "before");
      }
    }
  }
}

TEST(TextLines, ListFileLinesAlsoEndAtALoneLineFeed) {
  const std::string x511(511, 'x');
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;  // then the end
    bool tooLong = false;            // the last read raises 5 instead
  };
  // Here LF ends a line by itself, so LF then CR gives an empty line between the two. The 5000
  // names make 45000 bytes, more than the single line that is refused, which shows that the limit
  // applies to a line and not to the file.
  const std::vector<Case> cases = {
      {"LF ends", "A\nB\n", {"A", "B"}},
      {"CR LF is one end", "A\r\nB", {"A", "B"}},
      {"CR alone", "A\rB\r", {"A", "B"}},
      {"LF then CR: two ends", "A\n\rB", {"A", "", "B"}},
      {"LF starts the next block", x511 + "\nB", {x511, "B"}},
      {"many short lines past the longest text", [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "name.dat\n";
         return s;
       }(), std::vector<std::string>(5000, "name.dat")},
      {"one line past the longest text", "A\n" + std::string(40000, 'w') + "\nB\n", {"A", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    bench.Put("in.txt", c.bytes);
    Open("in.txt", 9, Input);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // The last entry of such a case only marks the place of the raising read; its empty text is
      // not compared.
      if (c.tooLong && i + 1 == c.lines.size()) {
        ExpectRunError(5, [&] { ReadLine(9, LineEnds::AlsoLineFeed); });
        break;
      }
      // ASSERT and not EXPECT, so that one early mismatch does not repeat over thousands of lines.
      ASSERT_EQ(AtEndOfFile(9), 0) << i;
      ASSERT_EQ(ReadLine(9, LineEnds::AlsoLineFeed).view(), c.lines[i]) << i;
    }
    if (!c.tooLong) {
      EXPECT_EQ(AtEndOfFile(9), -1);
    }
  }
}

TEST(TextLines, InputIsReadInBlocksOfTheBufferSize) {
  ChannelBench bench;
  bench.Put("in.txt", std::string(1000, 'a') + "\r\n");
  Open("in.txt", 9, Input);
  EXPECT_EQ(ReadLine(9).size(), 1000u);
  EXPECT_EQ(AtEndOfFile(9), -1);
  // The file has 1002 bytes: the first read takes 512, the second the remaining 490, and the third
  // finds the end. The sizes are those asked for, hence 512 three times.
  EXPECT_EQ(bench.files.Sizes(FileCall::Read), (std::vector<std::size_t>{512, 512, 512}));
  // Once the end is met nothing more is asked of the file.
  EXPECT_EQ(AtEndOfFile(9), -1);
  EXPECT_EQ(bench.files.Count(FileCall::Read), 3u);
}

TEST(TextLines, ALongLineRunsOutOfStringSpace) {
  ChannelBench bench;
  bench.Put("in.txt", std::string(3000, 'a') + "\r\n");
  Open("in.txt", 9, Input);
  // Leaves 1000 bytes beyond what is in use, too few for the 3000-byte line. The reset at the end
  // lifts the limit for later tests.
  SetTextRoomCapacity(TextRoomInUse() + 1000);
  ExpectRunError(14, [&] { ReadLine(9); });
  ResetTextRoom();
}

TEST(TextLines, OutputLosesTheOldContentOnlyAtItsFirstFlushOrClose) {
  ChannelBench bench;
  bench.Put("a.txt", std::string(1000, 'o'));
  bench.Put("b.txt", std::string(1000, 'o'));
  // Channel 1 is closed without a write and channel 2 after a line of 5 bytes, too few to fill the
  // buffer. Both files keep their 1000 old bytes until the close, which empties the first although
  // nothing was written to it.
  Open("a.txt", 1, Output);
  Open("b.txt", 2, Output);
  EXPECT_EQ(bench.Get("a.txt").size(), 1000u);
  WriteLine(2, Text("new"));
  EXPECT_EQ(bench.Get("b.txt").size(), 1000u);
  CloseChannel({1});
  CloseChannel({2});
  EXPECT_EQ(bench.Get("a.txt"), "");
  EXPECT_EQ(bench.Get("b.txt"), "new\r\n");
}

TEST(TextLines, OutputReachesTheFileIn512ByteBlocksAndTheRestAtTheClose) {
  ChannelBench bench;
  bench.Put("out.txt", "former content");
  Open("out.txt", 99, Output);
  const std::string text(1000, 'q');
  // A buffer that is exactly full is not yet written; it goes out at the close, as a single block.
  WriteLine(99, Text(text.substr(0, 510)));  // 512 bytes with the line end: the buffer is full
  EXPECT_EQ(bench.files.Count(FileCall::Write), 0u);
  EXPECT_EQ(bench.Get("out.txt"), "former content");
  CloseChannel({99});
  EXPECT_EQ(bench.files.Sizes(FileCall::Write), (std::vector<std::size_t>{512}));

  ChannelBench second;
  Open("out.txt", 99, Output);
  // 1000 bytes and the line end make 1002: the first 512 are written at once, and the other 490
  // wait for the close. The file is truncated just once, before the first block, since doing it
  // again would lose what was already written.
  WriteLine(99, Text(text));
  EXPECT_EQ(second.files.Sizes(FileCall::Write), (std::vector<std::size_t>{512}));
  EXPECT_EQ(second.files.Count(FileCall::Truncate), 1u);
  EXPECT_EQ(second.Get("out.txt"), text.substr(0, 512));
  CloseChannel({99});
  EXPECT_EQ(second.files.Sizes(FileCall::Write), (std::vector<std::size_t>{512, 490}));
  EXPECT_EQ(second.files.Count(FileCall::Truncate), 1u);
  EXPECT_EQ(second.Get("out.txt"), text + "\r\n");
}

TEST(TextLines, WriteLineWritesEveryByteAsItIs) {
  ChannelBench bench;
  Open("out.txt", 99, Output);
  WriteLine(99, Text(""));
  std::string all;
  // Covers CR, LF, Ctrl-Z and the zero byte, which have a special meaning when lines are read but
  // none when they are written.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  WriteLine(99, Text(all));
  CloseChannel({99});
  EXPECT_EQ(bench.Get("out.txt"), "\r\n" + all + "\r\n");
}

TEST(TextLines, AppendWritesBehindTheOldContent) {
  ChannelBench bench;
  bench.Put("log.txt", "old\r\n");
  Open("log.txt", 1, Append);
  WriteLine(1, Text("new"));
  CloseChannel({1});
  EXPECT_EQ(bench.Get("log.txt"), "old\r\nnew\r\n");
}

TEST(TextLines, ModeAndNumberErrors) {
  struct Case {
    const char* label;
    OpenMode mode;  // of channel 1
    std::function<void()> action;
    int error;
  };
  // Wrong numbers give 52, whether free, 0 or 256. Wrong modes mostly give 54, but ReadLine on
  // Output or Append gives 62, the same error as reading past the end, while AtEndOfFile on those
  // modes gives 54.
  const std::vector<Case> cases = {
      {"WriteLine on Input", Input, [] { WriteLine(1, Text("x")); }, 54},
      {"WriteLine on Binary", Binary, [] { WriteLine(1, Text("")); }, 54},
      {"ReadLine on Output", Output, [] { ReadLine(1); }, 62},
      {"ReadLine on Append", Append, [] { ReadLine(1); }, 62},
      {"ReadLine on Binary", Binary, [] { ReadLine(1); }, 54},
      {"AtEndOfFile on Output", Output, [] { AtEndOfFile(1); }, 54},
      {"AtEndOfFile on Append", Append, [] { AtEndOfFile(1); }, 54},
      {"WriteLine on a free number", Input, [] { WriteLine(2, Text("x")); }, 52},
      {"ReadLine on a free number", Input, [] { ReadLine(2); }, 52},
      {"AtEndOfFile on a free number", Input, [] { AtEndOfFile(2); }, 52},
      {"WriteLine on number 0", Input, [] { WriteLine(0, Text("x")); }, 52},
      {"ReadLine on number 256", Input, [] { ReadLine(256); }, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    bench.Put("f.txt", "data\r\n");
    Open("f.txt", 1, c.mode);
    ExpectRunError(c.error, c.action);
    ASSERT_NE(FindChannel(1), nullptr);  // a failing operation leaves the channel open
    CloseChannel({1});
    // Only Output empties the file, at its close; in the other modes the failed call must leave
    // the content as it was.
    EXPECT_EQ(bench.Get("f.txt"), c.mode == Output ? "" : "data\r\n");
  }
}

TEST(TextLines, AtEndOfFileOnBinaryFollowsTheLastRead) {
  ChannelBench bench;
  bench.Put("e.bin", "");
  Open("e.bin", 2, Binary);
  // An empty binary file is not at its end until a read has come up short; the write afterwards
  // sets the answer back to 0.
  EXPECT_EQ(AtEndOfFile(2), 0);
  EXPECT_EQ(ReadBytes(1, 2).view(), "");
  EXPECT_EQ(AtEndOfFile(2), -1);
  WriteBytes(2, Text("a"));
  EXPECT_EQ(AtEndOfFile(2), 0);
}

TEST(TextLines, CharacterDevicesPassCtrlZOnInputAndDropItOnOutput) {
  ChannelBench bench;
  bench.files.describeAsCharDevice = true;
  // The literal is split because a hex escape takes as many digits as follow, and the B would
  // otherwise be read as part of it.
  bench.Put("in", "A\x1A" "B\r\n");
  Open("in", 1, Input);
  Open("out", 2, Output);
  EXPECT_EQ(ReadLine(1).view(), "A\x1A" "B");
  WriteLine(2, Text("C\x1A" "D"));
  // Each statement's bytes reach a device at its end.
  EXPECT_EQ(bench.Get("out"), "CD\r\n");
  // The line end brings the column back to 0.
  EXPECT_EQ(FindChannel(2)->column, 0);
}

}  // namespace
}  // namespace fz::testing
