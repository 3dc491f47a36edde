// The console on a terminal that takes no control sequences: plain lines on
// the terminal, the same screen model as on any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console.h"
#include "tests/support/console_rig.h"

namespace fz::testing {
namespace {

void Print(const std::string& bytes) { PrintText(Text(std::string_view(bytes))); }

// One run of the console; `plain` picks the terminal kind.
std::vector<std::string> RunSteps(ConsoleRig& rig, bool plain) {
  rig.terminal.present = !plain;
  rig.terminal.plain = plain;
  rig.Start();
  ClearScreen();
  Print("USAGE: fenzulik.exe < filename.dir > ");
  Print("");
  Print("tab\there");
  Print(std::string(80, 'w'));  // fills the row: one line end, not two
  Print(std::string(81, 'x'));  // wraps in the model
  Print("bell\a and \x01\xb0");
  ReleaseDisplay();
  ResumeDisplay();
  Print("after a child");
  for (int i = 0; i < 30; ++i) Print("line " + std::to_string(i));  // scrolls
  ConsoleEnd();
  std::vector<std::string> rows;
  for (int r = 1; r <= TheConsole().rows; ++r) rows.push_back(RowBytes(TheConsole(), r));
  return rows;
}

TEST(ConsolePlain, WritesEachLineAsGlyphsAndALineEndAndKeepsTheSameModel) {
  std::vector<std::string> drawnModel, plainModel;
  {
    ConsoleRig rig;
    drawnModel = RunSteps(rig, false);
  }
  ConsoleRig rig;
  plainModel = RunSteps(rig, true);
  EXPECT_EQ(plainModel, drawnModel);

  std::string expected =
      "USAGE: fenzulik.exe < filename.dir > \r\n"
      "\r\n"
      "tab     here\r\n" +
      std::string(80, 'w') + "\r\n" + std::string(80, 'x') + "\r\nx\r\n" +
      "bell\a and \xe2\x98\xba\xe2\x96\x91\r\n"
      "after a child\r\n";
  for (int i = 0; i < 30; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(rig.terminal.written, expected);
  EXPECT_EQ(rig.terminal.written.find('\x1b'), std::string::npos);
  EXPECT_EQ(rig.terminal.queries, 0) << "no cursor query";
  EXPECT_EQ(rig.terminal.restores, 0) << "nothing to give back";
}

TEST(ConsolePlain, ClearingAndMovingTheCursorWriteNothing) {
  ConsoleRig rig;
  rig.terminal.present = false;
  rig.terminal.plain = true;
  rig.Start();
  ClearScreen();
  ClearScreen(2);
  Print("ab\x0c\x1c\x1d\x1e\x1f\x0b" "c");
  ClearScreen();
  EXPECT_EQ(rig.terminal.written, "abc\r\n");
  EXPECT_EQ(RowBytes(TheConsole(), 1), std::string(80, ' '));
}

TEST(ConsolePlain, RedirectedOutputIsUnchangedAndTheTerminalGetsNothing) {
  ConsoleRig rig(80, 25, /*stdoutTerminal=*/false);
  rig.terminal.present = false;
  rig.terminal.plain = true;
  rig.Start();
  ClearScreen();
  Print("to the file");
  EXPECT_EQ(rig.system.Stdout(), "to the file\r\n");
  EXPECT_EQ(rig.terminal.written, "");
}

}  // namespace
}  // namespace fz::testing
