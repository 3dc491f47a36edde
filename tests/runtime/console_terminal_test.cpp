// The console on a terminal: what the terminal shows matches the model, the
// terminal is given back at the end, and a child process gets it in between.
#include <gtest/gtest.h>

#include <string>

#include "runtime/code_page.h"
#include "runtime/console.h"
#include "tests/support/console_rig.h"

namespace fz::testing {
namespace {

// Drives the console against a fake terminal that keeps its own cells, cursor and scrolling
// region, and compares these with the console's model after each sequence of calls. A test sets up
// the rig, calls Start, and makes ClearScreen its first use of the display, which is when the
// console takes the terminal over. From then on printing changes model and terminal together,
// until ConsoleEnd or ReleaseDisplay hands the terminal back. Tests that write to the fake
// directly do so to stand in for a shell, a child process or a resized window.
void Print(const std::string& bytes) { PrintText(Text(std::string_view(bytes))); }

// Every model cell that the terminal has room for, as the terminal shows it:
// a terminal with fewer rows shows the model's bottom rows.
void ExpectTerminalShowsModel(const FakeTerminal& t) {
  const Console& c = TheConsole();
  // Model rows that do not fit at the top. With a 25-row model on a 20-row terminal this is 5, so
  // the loop starts at model row 6 and expects it on terminal row 1, ending with model row 25 on
  // terminal row 20.
  const int above = std::max(0, c.rows - t.rows);
  for (int r = 1 + above; r <= c.rows && r - above <= t.rows; ++r) {
    std::string expected;
    for (int col = 1; col <= std::min(c.columns, t.columns); ++col)
      expected += Glyph(c.At(r, col).byte, t.utf8);
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    // Trailing blanks were cut from the expected text because Row gives a blank row as an empty
    // string.
    EXPECT_EQ(t.Row(r - above), expected) << "model row " << r;
  }
  // Rows below the model must be blank, which catches old content that the first clear left
  // standing.
  for (int r = c.rows + 1; r <= t.rows; ++r) EXPECT_EQ(t.Row(r), "") << "row " << r;
  // gtest evaluates the streamed message only when the check fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(t.unknown.empty()) << t.unknown.front();
}

TEST(ConsoleTerminal, MirrorsTheModelOnTerminalsOfEverySize) {
  struct Case {
    int columns, rows;
  } sizes[] = {{80, 25}, {80, 24}, {132, 43}, {40, 25}, {80, 50}, {60, 20}, {100, 30}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.columns << "x" << s.rows);
    ConsoleRig rig(s.columns, s.rows);
    for (auto& row : rig.terminal.cells)
      for (auto& g : row) g = "#";  // whatever stood there before the run
    rig.Start();
    ClearScreen();
    for (int i = 0; i < 60; ++i) Print("line " + std::to_string(i) + std::string(i % 7 * 13, '-'));
    Print("glyphs \x01\x08\xb0\xff\x7f and a tab\there");
    Print(std::string(TheConsole().columns, 'w'));
    // The literal is split because the "a" and "f" of "after" are hex digits and would otherwise
    // be read as part of the \x escape. The same goes for the "b" below.
    Print("form feed next\x0c" "after");
    Print("a\x1d\x1d" "b");  // back over what was written
    for (int i = 0; i < 30; ++i) Print("again " + std::to_string(i));
    ExpectTerminalShowsModel(rig.terminal);
    EXPECT_FALSE(rig.terminal.cursorVisible);
  }
}

TEST(ConsoleTerminal, WithoutUtf8OtherBytesShowAsQuestionMarks) {
  ConsoleRig rig;
  rig.terminal.utf8 = false;
  rig.Start();
  ClearScreen();
  Print("a\x01\xb0z");
  EXPECT_EQ(rig.terminal.Row(1), "a??z");
  ExpectTerminalShowsModel(rig.terminal);
}

TEST(ConsoleTerminal, GlyphsAreThePcCharacterSet) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {'A', "A"},       {' ', " "},       {'~', "~"},       {1, "\u263A"},   {8, "\u25D8"},
      {13, "\u266A"},   {27, "\u2190"},   {31, "\u25BC"},   {127, "\u2302"}, {128, "\u00C7"},
      {0xB0, "\u2591"}, {0xC4, "\u2500"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"},
      {0xFF, "\u00A0"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Glyph(k.byte, true), k.utf8) << int(k.byte);
    // Without UTF-8 only bytes 32 to 126 stand for themselves; 127 already becomes a question
    // mark. The cast to int makes a failure print the number instead of a raw character.
    EXPECT_EQ(Glyph(k.byte, false), k.byte >= 32 && k.byte < 127 ? k.utf8 : "?") << int(k.byte);
  }
}

TEST(ConsoleTerminal, FirstUseHidesTheCursorAndKeepsTheStatusRowOutOfTheScroll) {
  ConsoleRig rig;
  rig.Start();
  rig.terminal.cells[24][0] = "S";
  ClearScreen();
  EXPECT_FALSE(rig.terminal.cursorVisible);
  EXPECT_EQ(rig.terminal.regionTop, 1);
  EXPECT_EQ(rig.terminal.regionBottom, 24);
  // Fills the status row in the model and on the terminal behind the console's back, so both start
  // out equal. The 40 lines printed next overflow the 24-row region, and row 25 must come through
  // unchanged.
  for (int c = 1; c <= 80; ++c) TheConsole().At(25, c).byte = 'S';
  rig.terminal.cells[24].assign(80, "S");
  for (int i = 0; i < 40; ++i) Print("x" + std::to_string(i));
  EXPECT_EQ(rig.terminal.Row(25), std::string(80, 'S'));
  ExpectTerminalShowsModel(rig.terminal);
}

TEST(ConsoleTerminal, ModeChangeClearsTheWholeTerminalAtFirstUse) {
  ConsoleRig rig(132, 43);
  for (auto& row : rig.terminal.cells)
    for (auto& g : row) g = "#";
  rig.Start();
  ClearScreen(2);  // even the mode that leaves the status row alone
  // All 43 rows are checked, so a clear that stopped at row 24 or 25 would leave the "#" marks
  // visible.
  for (int r = 1; r <= 43; ++r) EXPECT_EQ(rig.terminal.Row(r), "") << r;
}

TEST(ConsoleTerminal, EndGivesTheTerminalBackWithTheCursorWhereTheConsoleHasIt) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  Print("one");
  Print("two");
  ConsoleEnd();
  EXPECT_TRUE(rig.terminal.cursorVisible);
  EXPECT_EQ(rig.terminal.regionTop, 1);
  EXPECT_EQ(rig.terminal.regionBottom, 25);
  EXPECT_EQ(rig.terminal.restores, 1);
  // Two printed lines put the console's cursor on row 3, column 1, and the terminal's cursor has
  // to be left there.
  EXPECT_EQ(rig.terminal.row, 3);
  EXPECT_EQ(rig.terminal.column, 1);
}

TEST(ConsoleTerminal, EndDoesNothingWhenTheDisplayWasNeverUsed) {
  ConsoleRig rig;
  rig.Start();
  ConsoleEnd();
  EXPECT_EQ(rig.terminal.written, "");
  EXPECT_EQ(rig.terminal.restores, 0);
}

TEST(ConsoleTerminal, NoTerminalDrawsNothingButKeepsTheModel) {
  ConsoleRig rig;
  rig.terminal.present = false;
  rig.Start();
  ClearScreen();
  Print("kept\x07");
  ReleaseDisplay();
  ResumeDisplay();
  ConsoleEnd();
  EXPECT_EQ(rig.terminal.written, "");
  EXPECT_EQ(rig.terminal.queries, 0);
  EXPECT_EQ(RowBytes(TheConsole(), 1).substr(0, 4), "kept");
  EXPECT_EQ(TheConsole().cursorRow, 2);
}

// What a resize or a stop and resume leaves: the terminal's scrolling region
// reset, its cursor shown, and on its screen whatever the shell or the
// window's new rows hold.
void Disturb(FakeTerminal& t, int columns, int rows) {
  t.Resize(columns, rows);
  for (auto& row : t.cells)
    for (auto& g : row) g = "#";
  t.cursorVisible = true;
  t.disturbed = true;
}

TEST(ConsoleTerminal, AfterAResizeOrAResumeTheModelIsDrawnAgainAndScrollsOn) {
  struct Case {
    const char* what;
    int columns, rows, newColumns, newRows;
    int regionBottom;
  } cases[] = {
      {"resumed, the same size", 80, 25, 80, 25, 24},
      {"grown", 80, 25, 132, 43, 24},
      {"grown to the model's rows", 80, 24, 80, 25, 24},
      {"shrunk below the model", 80, 25, 70, 20, 19},
  };
  // The region ends one row above the status row. A terminal of 25 rows or more gives 24; one of
  // 20 rows shows model rows 6 to 25, puts the status row on row 20 and so scrolls rows 1 to 19.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ConsoleRig rig(k.columns, k.rows);
    rig.Start();
    ClearScreen();
    for (int i = 0; i < 30; ++i) Print("before " + std::to_string(i));
    Disturb(rig.terminal, k.newColumns, k.newRows);
    Print("next");
    EXPECT_FALSE(rig.terminal.disturbed);
    EXPECT_FALSE(rig.terminal.cursorVisible);
    EXPECT_EQ(rig.terminal.regionTop, 1);
    EXPECT_EQ(rig.terminal.regionBottom, k.regionBottom);
    ExpectTerminalShowsModel(rig.terminal);
    for (int i = 0; i < 30; ++i) Print("after " + std::to_string(i));
    ExpectTerminalShowsModel(rig.terminal);
    // A resize changes only how much of the model is visible, not the size of the model.
    EXPECT_EQ(TheConsole().columns, 80);
    EXPECT_EQ(TheConsole().rows, 25);
    ConsoleEnd();
    // The region given back spans the terminal's present height, not the height it had at the
    // start.
    EXPECT_EQ(rig.terminal.regionBottom, k.newRows);
    EXPECT_TRUE(rig.terminal.cursorVisible);
  }
}

// Nothing else draws for a while (a long copy): the run's stop points redraw.
TEST(ConsoleTerminal, TheRunsStopPointsRedrawToo) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  Print("shown");
  Disturb(rig.terminal, 80, 25);
  // Redraws without any printing, so the lost text returns and the model's cursor and content stay
  // as they were.
  ConsoleFollowTerminal();
  ExpectTerminalShowsModel(rig.terminal);
  EXPECT_EQ(rig.terminal.Row(1), "shown");
}

// The error report and the key prompt stand on the terminal beside the
// model; a resize while the prompt waits must not wipe them out at the end.
TEST(ConsoleTerminal, TheEndDrawsNothingAgainSoTheReportStays) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  Print("shown");
  rig.terminal.Write("Report line\r\n");  // as the report reaches it
  // Moves the console's cursor past the report without putting the report into the model. A redraw
  // at the end would therefore blank row 2.
  ConsoleFollowText("\r\n");
  rig.terminal.Resize(100, 30);
  rig.terminal.cells[1].assign(100, " ");
  rig.terminal.MoveCursor(2, 1);
  rig.terminal.Write("Report line");  // a window that kept its lines
  // The fake's cursor now stands on row 2, so finding it on row 3 afterwards shows that ConsoleEnd
  // placed it from the console's own position.
  rig.terminal.disturbed = true;
  ConsoleEnd();
  EXPECT_EQ(rig.terminal.Row(2), "Report line");
  EXPECT_EQ(rig.terminal.restores, 1);
  EXPECT_EQ(rig.terminal.row, 3);
  EXPECT_TRUE(rig.terminal.cursorVisible);
}

TEST(ConsoleChild, ADisturbanceWhileTheChildHasTheTerminalWaitsForItsReturn) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  Print("before");
  ReleaseDisplay();
  EXPECT_TRUE(rig.terminal.lent);
  const int queries = rig.terminal.queries;
  Disturb(rig.terminal, 80, 25);
  // A cursor query on return would find 20, 4. After a disturbance that position means nothing, so
  // the resume must not ask and must keep 2, 1 from the model.
  rig.terminal.MoveCursor(20, 4);
  const std::string written = rig.terminal.written;
  ConsoleFollowTerminal();  // the child's terminal: not drawn on
  EXPECT_EQ(rig.terminal.written, written);
  EXPECT_TRUE(rig.terminal.disturbed);

  ResumeDisplay();
  EXPECT_FALSE(rig.terminal.lent);
  EXPECT_FALSE(rig.terminal.disturbed);
  // The model's screen and its cursor stand; the child's are gone.
  EXPECT_EQ(rig.terminal.queries, queries);
  EXPECT_EQ(TheConsole().cursorRow, 2);
  EXPECT_EQ(TheConsole().cursorColumn, 1);
  EXPECT_FALSE(rig.terminal.cursorVisible);
  EXPECT_EQ(rig.terminal.regionBottom, 24);
  ExpectTerminalShowsModel(rig.terminal);
  Print("after");
  EXPECT_EQ(rig.terminal.Row(2), "after");
}

TEST(ConsoleChild, ReleaseShowsTheCursorAndHandsOverTheWholeTerminal) {
  ConsoleRig rig;
  rig.Start();
  ClearScreen();
  Print("before");
  ReleaseDisplay();
  EXPECT_TRUE(rig.terminal.cursorVisible);
  EXPECT_EQ(rig.terminal.regionBottom, 25);
  EXPECT_EQ(rig.terminal.row, 2);
  EXPECT_EQ(rig.terminal.column, 1);
}

TEST(ConsoleChild, ResumeTakesTheCursorFromWhereTheChildLeftIt) {
  struct Case {
    const char* what;
    bool answers;
    TerminalPosition childLeft;
    int row, column;  // the console's cursor afterwards
    bool scrolled;
  } cases[] = {
      {"mid screen", true, {10, 5}, 10, 5, false},
      {"on the status row: the window scrolls", true, {25, 9}, 24, 1, true},
      {"no answer: the console's own idea", false, {10, 5}, 2, 1, false},
  };
  // A child that stops at 10, 5 leaves the console there. One that stops on row 25 is on the
  // status row, so the text scrolls up by one, "before" leaves row 1, and output goes on at 24, 1.
  // Without an answer the console stays at 2, 1.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ConsoleRig rig;
    rig.Start();
    ClearScreen();
    Print("before");
    ReleaseDisplay();
    rig.terminal.MoveCursor(k.childLeft.row, k.childLeft.column);
    rig.terminal.answersCursor = k.answers;
    ResumeDisplay();
    EXPECT_EQ(TheConsole().cursorRow, k.row);
    EXPECT_EQ(TheConsole().cursorColumn, k.column);
    EXPECT_FALSE(rig.terminal.cursorVisible);
    EXPECT_EQ(rig.terminal.regionBottom, 24);
    EXPECT_EQ(RowBytes(TheConsole(), 1).starts_with("before"), !k.scrolled);
    // With no answer the child's cursor is still on row 10, so the console has to move it back to
    // row 2 itself.
    EXPECT_EQ(rig.terminal.row, k.row);
    Print("after");
    ExpectTerminalShowsModel(rig.terminal);
  }
}

TEST(ConsoleChild, ResumeWithRedirectedOutputWritesNothingToIt) {
  ConsoleRig rig(80, 25, /*stdoutTerminal=*/false);
  rig.Start();
  ClearScreen();
  ReleaseDisplay();
  // Row 25 forces the scroll on resume, and that scroll must reach the display only, not the
  // redirected output.
  rig.terminal.MoveCursor(25, 1);
  ResumeDisplay();
  EXPECT_EQ(rig.system.Stdout(), "");
  EXPECT_EQ(TheConsole().cursorRow, 24);
}

}  // namespace
}  // namespace fz::testing
