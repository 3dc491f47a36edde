// The console while standard output is redirected: bytes go to standard
// output by their own table, a printed text in one write, and the display
// stays untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console.h"
#include "tests/support/console_rig.h"

namespace fz::testing {
namespace {

using namespace std::string_literals;

void Print(const std::string& bytes) { PrintText(Text(std::string_view(bytes))); }

struct ConsoleRedirected : ::testing::Test {
  ConsoleRig rig{80, 25, /*stdoutTerminal=*/false};
  void SetUp() override { rig.Start(); }
};

TEST_F(ConsoleRedirected, PrintTextWritesByTheTable) {
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"", "\r\n"},
      {"plain", "plain\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb\r\n"},
      {"a\0b"s, "ab\r\n"},
      {"\ta\x0b\x0c\x07\x08\xff", "\ta\x0b\x0c\x07\x08\xff\r\n"},
      {std::string(100, 'x'), std::string(100, 'x') + "\r\n"},  // no wrap at W
  };
  for (const auto& k : cases) {
    rig.system.writes.clear();
    Print(k.text);
    EXPECT_EQ(rig.system.writes, std::vector<std::string>{k.out});  // the text and its line end in one write
    EXPECT_EQ(TheConsole().outputColumn, 1);
  }
  EXPECT_EQ(RowBytes(TheConsole(), 1), std::string(80, ' '));  // the model is the display's
}

TEST_F(ConsoleRedirected, OutputColumnFollowsEveryByte) {
  struct Case {
    std::string bytes;
    int column;
  } cases[] = {
      {"\t", 9},       {"abc\t", 9},  {"abcdefgh\t", 17}, {"abcdefg\t", 9}, {"\t\t", 17},
      {"abc\x0b", 1},  {"abc\x0c", 1}, {"ab\0"s, 3},        {"abc\n", 1},    {"abc\r", 1},
      {std::string(100, 'x'), 101},
  };
  for (const auto& k : cases) {
    TheConsole().outputColumn = 1;
    for (char b : k.bytes) WriteChar(static_cast<std::uint8_t>(b));
    EXPECT_EQ(TheConsole().outputColumn, k.column) << k.bytes;
  }
}

TEST_F(ConsoleRedirected, FitCheckUsesTheOutputColumn) {
  struct Case {
    int column;
    int length;
    bool lineEndFirst;
  } cases[] = {{5, 76, false}, {5, 77, true}, {1, 300, false}, {2, 256, true}};
  for (const auto& k : cases) {
    TheConsole().outputColumn = k.column;
    rig.system.writes.clear();
    Print(std::string(static_cast<std::size_t>(k.length), 'y'));
    EXPECT_EQ(rig.system.Stdout().starts_with("\r\n"), k.lineEndFirst) << k.column << " " << k.length;
  }
}

TEST_F(ConsoleRedirected, ClearScreenClearsTheDisplayAndWritesNothingToStandardOutput) {
  for (auto& row : rig.terminal.cells)
    for (auto& g : row) g = "#";
  TheConsole().outputColumn = 5;
  ClearScreen();
  EXPECT_EQ(rig.system.Stdout(), "");
  EXPECT_EQ(TheConsole().outputColumn, 5);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(rig.terminal.Row(r), "") << r;
}

TEST_F(ConsoleRedirected, FailedWritesArePassedOver) {
  rig.system.writesFail = true;
  Print("lost");
  // The line's write failed at its first byte; every byte after it was
  // still tried on its own.
  EXPECT_EQ(rig.system.writes, (std::vector<std::string>{"lost\r\n", "o", "s", "t", "\r", "\n"}));
  EXPECT_EQ(TheConsole().outputColumn, 1);
}

}  // namespace
}  // namespace fz::testing
