// The console's screen model, in this order: geometry and the cursor at
// start-up, the redirection facts, wrapping and the fit check, scrolling, the
// control bytes, clearing, and a line break that came by other means.
#include <gtest/gtest.h>

#include <string>

#include "runtime/console.h"
#include "runtime/error.h"
#include "tests/support/console_rig.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {

std::string Bytes(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

// The row's bytes with trailing blanks dropped.
std::string RowText(int row) {
  std::string s = RowBytes(TheConsole(), row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void Print(const std::string& bytes) { PrintText(Text(std::string_view(bytes))); }

void ExpectCursor(int row, int column) {
  EXPECT_EQ(TheConsole().cursorRow, row);
  EXPECT_EQ(TheConsole().cursorColumn, column);
}

TEST(ConsoleStart, GeometryFollowsTheTerminalAndNothingIsDrawn) {
  struct Case {
    int terminalColumns, terminalRows;
    int columns, rows;
    bool modeChange;
  } cases[] = {
      {80, 25, 80, 25, false}, {40, 25, 40, 25, false}, {80, 43, 80, 43, false},
      {80, 50, 80, 50, false}, {40, 50, 40, 50, false}, {80, 24, 80, 25, true},
      {132, 43, 80, 43, true}, {100, 30, 80, 25, true}, {41, 25, 80, 25, true},
  };
  for (const Case& g : cases) {
    SCOPED_TRACE(::testing::Message() << g.terminalColumns << "x" << g.terminalRows);
    ConsoleRig rig(g.terminalColumns, g.terminalRows);
    rig.Start();
    const Console& c = TheConsole();
    EXPECT_EQ(c.columns, g.columns);
    EXPECT_EQ(c.rows, g.rows);
    EXPECT_EQ(c.windowTop, 1);
    EXPECT_EQ(c.windowBottom, g.rows - 1);
    EXPECT_EQ(c.modeChangeNeeded, g.modeChange);
    EXPECT_FALSE(c.displayPrepared);
    EXPECT_EQ(rig.terminal.written, "");
    // The start position is asked only when the terminal is taken as it is.
    EXPECT_EQ(rig.terminal.queries, g.modeChange ? 0 : 1);
  }
}

TEST(ConsoleStart, CursorStartsWhereTheTerminalHasIt) {
  struct Case {
    int terminalRows;
    bool answers;
    TerminalPosition answer;
    int row, column;
    bool scrollAtFirstUse;
  } cases[] = {
      {25, true, {10, 5}, 10, 5, false},
      {25, true, {25, 3}, 24, 3, true},    // last row: one row up, scroll at first use
      {25, false, {10, 5}, 1, 1, false},   // no answer
      {24, true, {10, 5}, 1, 1, false},    // mode change: top left, not asked
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer.row);
    ConsoleRig rig(80, k.terminalRows);
    rig.terminal.answersCursor = k.answers;
    rig.terminal.cursorAnswer = k.answer;
    rig.Start();
    ExpectCursor(k.row, k.column);
    EXPECT_EQ(TheConsole().scrollAtFirstUse, k.scrollAtFirstUse);
  }
}

TEST(ConsoleStart, ScrollAtFirstUseScrollsOnceBeforeTheFirstOutput) {
  ConsoleRig rig;
  rig.terminal.cursorAnswer = TerminalPosition{25, 1};
  rig.Start();
  TheConsole().At(24, 1).byte = 'x';  // what stood on the display's row 24
  PrintText("y");
  EXPECT_EQ(RowText(22), "x");  // up once at first use, once for the line end
  EXPECT_EQ(RowText(23), "y");
  ExpectCursor(24, 1);
}

TEST(ConsoleRedirection, SettledFromTheStandardHandles) {
  for (bool out : {false, true})
    for (bool in : {false, true}) {
      ConsoleRig rig(80, 25, out);
      rig.system.stdinTerminal = in;
      rig.Start();
      EXPECT_EQ(OutputRedirected(), !out);
      EXPECT_EQ(InputRedirected(), !in);
    }
}

struct WrapCase {
  int width;
  int length;
  int lastRow, lastColumn;  // where the text's last byte lands
  int nextRow;              // where the next text starts
};

TEST(ConsolePrint, PendingWrapAtTheRightEdge) {
  const WrapCase cases[] = {
      {80, 80, 1, 80, 2},  // exactly W: one row, no empty row after it
      {80, 81, 2, 1, 3},   // W + 1: the last byte on the next row
      {40, 40, 1, 40, 2},
      {40, 41, 2, 1, 3},
      {80, 79, 1, 79, 2},
  };
  for (const WrapCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.width << " " << k.length);
    ConsoleRig rig(k.width, 25);
    rig.Start();
    ClearScreen();
    std::string text = Bytes(k.length);
    Print(text);
    PrintText("next");
    EXPECT_EQ(TheConsole().At(k.lastRow, k.lastColumn).byte, static_cast<unsigned char>(text.back()));
    EXPECT_EQ(RowText(k.nextRow), "next");
    EXPECT_EQ(RowText(k.nextRow - 1).empty(), false);
    ExpectCursor(k.nextRow + 1, 1);
  }
}

TEST(ConsolePrint, WriteCharPathWrapsLikeTheWholeText) {
  // A control byte sends the text down the byte-by-byte path.
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  Print(Bytes(80) + "\x01");
  EXPECT_EQ(RowText(1), Bytes(80));
  EXPECT_EQ(RowText(2), "\x01");
  Print(Bytes(79) + "\x01");
  EXPECT_EQ(RowText(3), Bytes(79) + "\x01");
  ExpectCursor(4, 1);  // the line end in the pending wrap moves down once
}

TEST(ConsolePrint, FitCheckStartsATextOnANewRowOnlyWhenItMustAndNotInColumnOne) {
  struct Case {
    int column;  // where the cursor stands
    int length;
    int startRow, startColumn;
  } cases[] = {
      {11, 70, 3, 11},   // fits exactly in the rest of the row
      {11, 71, 4, 1},    // one byte too many
      {81, 1, 4, 1},     // pending wrap
      {2, 256, 4, 1},    // long texts always start afresh
      {1, 256, 3, 1},    // ... except in column 1
      {1, 300, 3, 1},
      {11, 0, 3, 11},    // an empty text has nothing to fit
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.column << " " << k.length);
    ConsoleRig rig;
    rig.Start();
    ClearScreen();
    TheConsole().cursorRow = 3;
    TheConsole().cursorColumn = k.column;
    std::string text = Bytes(k.length, 'A');
    Print(text);
    if (k.length > 0) {
      EXPECT_EQ(TheConsole().At(k.startRow, k.startColumn).byte, 'A');
      if (k.startColumn > 1) {
        EXPECT_EQ(TheConsole().At(k.startRow, k.startColumn - 1).byte, ' ');
      }
    }
    if (k.length == 0) ExpectCursor(4, 1);
  }
}

TEST(ConsoleScroll, TheWindowScrollsAndTheStatusRowStays) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  for (int c = 1; c <= 80; ++c) TheConsole().At(25, c) = {'S', 7};
  for (int i = 1; i <= 24; ++i) Print("line " + std::to_string(i));
  // Line 24 went onto the window's last row; its line end scrolled the window.
  EXPECT_EQ(RowText(1), "line 2");
  EXPECT_EQ(RowText(23), "line 24");
  EXPECT_EQ(RowText(24), "");
  ExpectCursor(24, 1);
  PrintText("");  // an empty text at the bottom: the line end alone, one more scroll
  EXPECT_EQ(RowText(1), "line 3");
  EXPECT_EQ(RowText(22), "line 24");
  EXPECT_EQ(RowBytes(TheConsole(), 25), std::string(80, 'S'));
}

TEST(ConsoleWriteChar, ControlBytesMoveTheCursorAsTheTableSays) {
  struct Case {
    const char* what;
    int row, column;
    std::uint8_t byte;
    int toRow, toColumn;
  } cases[] = {
      {"tab from 1", 3, 1, 9, 3, 9},
      {"tab from 8 writes one blank", 3, 8, 9, 3, 9},
      {"tab from 9 writes eight", 3, 9, 9, 3, 17},
      {"tab from W", 3, 80, 9, 3, 81},
      {"tab in pending wrap", 3, 81, 9, 4, 9},
      {"line feed", 3, 7, 10, 4, 1},
      {"carriage return", 3, 7, 13, 4, 1},
      {"home", 5, 7, 11, 1, 1},
      {"right", 3, 5, 28, 3, 6},
      {"right from W", 3, 80, 28, 4, 1},
      {"right from pending wrap", 3, 81, 28, 4, 1},
      {"right at the window bottom's end", 24, 80, 28, 24, 80},
      {"right on the status row", 25, 5, 28, 25, 6},
      {"left", 3, 5, 29, 3, 4},
      {"left from column 1", 3, 1, 29, 2, 80},
      {"left at the top left", 1, 1, 29, 1, 1},
      {"left on the status row's start", 25, 1, 29, 25, 1},
      {"left from pending wrap", 3, 81, 29, 3, 80},
      {"up", 3, 5, 30, 2, 5},
      {"up at the top", 1, 5, 30, 1, 5},
      {"up from the status row", 25, 5, 30, 25, 5},
      {"up keeps the pending wrap", 3, 81, 30, 2, 81},
      {"down", 3, 5, 31, 4, 5},
      {"down at the bottom does not scroll", 24, 5, 31, 24, 5},
      {"down on the status row", 25, 5, 31, 25, 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ConsoleRig rig;
    rig.Start();
    ClearScreen();
    TheConsole().At(1, 1).byte = 'M';  // moves if anything scrolls
    TheConsole().cursorRow = k.row;
    TheConsole().cursorColumn = k.column;
    WriteChar(k.byte);
    ExpectCursor(k.toRow, k.toColumn);
    EXPECT_EQ(TheConsole().At(1, 1).byte, 'M');
    // The display's cursor follows the console's after a control byte.
    if (k.toColumn <= 80) {
      EXPECT_EQ(rig.terminal.row, k.toRow);
      EXPECT_EQ(rig.terminal.column, k.toColumn);
    }
  }
}

TEST(ConsoleWriteChar, TabWritesBlanksOverWhatWasThere) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  PrintText("abcdefghij");
  TheConsole().cursorRow = 1;
  TheConsole().cursorColumn = 3;
  WriteChar(9);
  EXPECT_EQ(RowText(1), "ab      ij");
}

TEST(ConsoleWriteChar, BellSoundsAndNothingMoves) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  PrintText("ab\x07" "c");
  EXPECT_EQ(RowText(1), "abc");
  EXPECT_EQ(rig.terminal.bells, 1);
}

TEST(ConsoleWriteChar, FormFeedBlanksWindowAndStatusRow) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  PrintText("first");
  for (int c = 1; c <= 80; ++c) TheConsole().At(25, c) = {'S', 7};
  PrintText("ab\x0c" "cd");
  EXPECT_EQ(RowText(1), "cd");
  for (int r = 2; r <= 25; ++r) EXPECT_EQ(RowText(r), "") << r;
  ExpectCursor(2, 1);
}

TEST(ConsoleWriteChar, ByteEightIsAGlyphNotABackspace) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  PrintText("ab\bc");
  EXPECT_EQ(RowBytes(TheConsole(), 1).substr(0, 4), "ab\bc");
  EXPECT_EQ(rig.terminal.Row(1), "ab\u25D8c");
}

TEST(ConsoleWriteChar, EveryCellTakesTheTextAttribute) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) TheConsole().At(r, c).attribute = 0x1F;
  TheConsole().textAttribute = 7;
  PrintText("ab");
  PrintText("c\x01");
  EXPECT_EQ(TheConsole().At(1, 2).attribute, 7);
  EXPECT_EQ(TheConsole().At(2, 2).attribute, 7);
  EXPECT_EQ(TheConsole().At(1, 3).attribute, 0x1F);
}

TEST(ConsoleClearScreen, ModesBlankTheirRowsAndHomeTheCursor) {
  struct Case {
    std::int16_t mode;
    bool windowBlank, statusBlank;
    int row, column;
  } cases[] = {
      {-1, true, true, 1, 1},
      {0, true, true, 1, 1},
      {2, true, false, 1, 1},
      {1, false, false, 7, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    ConsoleRig rig;
    rig.Start();
    ClearScreen();
    PrintText("window");
    for (int c = 1; c <= 80; ++c) TheConsole().At(25, c) = {'S', 7};
    TheConsole().cursorRow = 7;
    TheConsole().cursorColumn = 3;
    ClearScreen(k.mode);
    EXPECT_EQ(RowText(1).empty(), k.windowBlank);
    EXPECT_EQ(RowText(25).empty(), k.statusBlank);
    ExpectCursor(k.row, k.column);
  }
}

TEST(ConsoleClearScreen, OtherModesRaiseIllegalFunctionCallBeforeTouchingAnything) {
  for (std::int16_t mode : {-2, 3, 100, -32768}) {
    SCOPED_TRACE(mode);
    ConsoleRig rig;
    rig.Start();
    TheConsole().At(1, 1).byte = 'M';
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RaisedError([&] { ClearScreen(mode); }), RunError::IllegalFunctionCall);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(TheConsole().At(1, 1).byte, 'M');
    EXPECT_FALSE(TheConsole().displayPrepared);
    EXPECT_EQ(rig.terminal.written, "");
  }
}

TEST(ConsoleFollowLineBreak, MovesTheCursorDownWithinTheWindowAndDrawsNothing) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  std::size_t drawn = rig.terminal.written.size();
  TheConsole().cursorRow = 5;
  TheConsole().cursorColumn = 7;
  ConsoleFollowText("\r\n");
  ExpectCursor(6, 1);
  TheConsole().cursorRow = 24;
  ConsoleFollowText("\r\n");
  ExpectCursor(24, 1);
  EXPECT_EQ(rig.terminal.written.size(), drawn);
}

}  // namespace
}  // namespace fz::testing
