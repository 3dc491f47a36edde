#include "runtime/console_display.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/code_page.h"
#include "runtime/console_model.h"

namespace fz {

namespace {

// What the terminal shows, as far as the console knows: its cursor, and the
// bytes composed but not yet written.
struct Mirror {
  bool drawing = false;
  bool plain = false;  // a terminal without control sequences: glyphs and line ends only
  bool utf8 = false;
  std::string out;
  bool cursorKnown = false;
  int row = 0;
  int column = 0;  // one beyond the terminal's last column after writing there
  int depth = 0;
  bool lent = false;    // a child process has the terminal
  bool ending = false;  // the terminal is being given back
  int rowsAbove = 0;    // model rows above the terminal's first row
};

Mirror gMirror;

Terminal* Term() { return Os().terminal; }

void Flush() {
  if (gMirror.out.empty()) return;
  if (Drawing() || PlainLines()) Term()->Write(gMirror.out);
  gMirror.out.clear();
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// A terminal with fewer rows than the model shows model row r on terminal
// row r minus this many: none while the cursor is in view from the top, and
// as the cursor goes lower, the model's bottom rows (the newest lines, with
// the status row once the cursor reaches the window's bottom).
int RowsAbove() { return gMirror.rowsAbove; }

int WantedRowsAbove() {
  const Console& c = TheConsole();
  int most = std::max(0, c.rows - c.terminalRows);
  return std::clamp(c.cursorRow - (c.terminalRows - 1), 0, most);
}

// The terminal row that shows model row `row`; below 1 when none does.
int TerminalRow(int row) { return row - RowsAbove(); }

bool Shown(int row) { return TerminalRow(row) >= 1 && TerminalRow(row) <= TheConsole().terminalRows; }

// The terminal rows that show the window.
int ShownWindowTop() { return std::max(1, TerminalRow(TheConsole().windowTop)); }
int ShownWindowBottom() {
  return std::min(TerminalRow(TheConsole().windowBottom), TheConsole().terminalRows);
}

// The terminal scrolls the window and nothing else, so the status row stays.
void SetScrollRegion() {
  if (!Drawing()) return;
  int bottom = ShownWindowBottom();
  if (bottom <= ShownWindowTop()) return;
  gMirror.out += "\x1b[";
  AppendNumber(gMirror.out, ShownWindowTop());
  gMirror.out += ';';
  AppendNumber(gMirror.out, bottom);
  gMirror.out += 'r';
  gMirror.cursorKnown = false;  // setting the region homes the cursor
}

void RedrawRow(int row) {
  EraseRowOnTerminal(row);
  DrawCells(row, 1, TheConsole().columns);
}

// The whole model drawn again on the terminal as it now is, taken as at the
// first use; the model keeps its size, the terminal's only decides how much
// of it shows. What was composed but not written is in the model already.
void Redraw() {
  Console& c = TheConsole();
  TerminalSize size = Term()->Size();
  c.terminalColumns = size.columns;
  c.terminalRows = size.rows;
  gMirror.out.clear();
  gMirror.cursorKnown = false;
  gMirror.rowsAbove = WantedRowsAbove();
  TakeTerminal();
  // Also the rows beyond the model: a grown window shows old lines there.
  gMirror.out += "\x1b[2J";
  for (int row = 1; row <= c.rows; ++row) {
    int last = c.columns;
    while (last > 0 && c.At(row, last).byte == ' ') --last;
    DrawCells(row, 1, last);
  }
  MoveTo(c.cursorRow, c.cursorColumn);
}

// The cursor went below what a short terminal shows, or back above it: the
// terminal shows other rows of the model from now on. Going down, the whole
// terminal scrolls up (what a child left on it goes along) and the rows
// that come into view are drawn; going up, the model is drawn anew.
void FollowCursorRows() {
  Console& c = TheConsole();
  int wanted = WantedRowsAbove();
  if (wanted == gMirror.rowsAbove) return;
  if (wanted < gMirror.rowsAbove) {
    Redraw();
    return;
  }
  int by = wanted - gMirror.rowsAbove;
  gMirror.out += "\x1b[r\x1b[";
  AppendNumber(gMirror.out, c.terminalRows);
  gMirror.out += ";1H";
  for (int i = 0; i < by; ++i)
    gMirror.out +=
        "\x1b"
        "D";
  gMirror.rowsAbove = wanted;
  gMirror.cursorKnown = false;
  SetScrollRegion();
  for (int row = c.terminalRows - by + 1; row <= c.terminalRows; ++row) RedrawRow(row + wanted);
  MoveTo(c.cursorRow, c.cursorColumn);
}

// A resize or a stop took the scrolling region and the screen away; while a
// child has the terminal that waits for its return.
void RedrawIfDisturbed() {
  if (!Drawing() || !TheConsole().displayPrepared || gMirror.lent || gMirror.ending) return;
  if (Term()->Disturbed())
    Redraw();
  else
    FollowCursorRows();
}

}  // namespace

Batch::Batch() { ++gMirror.depth; }

Batch::~Batch() {
  if (gMirror.depth == 1) RedrawIfDisturbed();
  if (--gMirror.depth == 0) Flush();
}

TerminalSize FindTerminal() {
  gMirror = Mirror{};
  Terminal* term = Term();
  TerminalSize size = term ? term->Size() : TerminalSize{};
  gMirror.drawing = term && term->Present();
  gMirror.plain = term && !gMirror.drawing && term->Plain();
  gMirror.utf8 = term && term->Utf8();
  return size;
}

std::optional<TerminalPosition> AskTerminalCursor() {
  if (!gMirror.drawing) return std::nullopt;
  std::optional<TerminalPosition> at = Term()->QueryCursor(kCursorReportTimeoutMs);
  if (at) at->row += RowsAbove();
  return at;
}

bool Drawing() { return TheConsole().started && gMirror.drawing; }
bool PlainLines() { return TheConsole().started && gMirror.plain; }

void TakeTerminal() {
  ShowCursor(false);
  if (Drawing()) gMirror.out += "\x1b[0m";
  SetScrollRegion();
}

void ClearTerminal() {
  if (Drawing()) gMirror.out += "\x1b[2J\x1b[H";
}

void ShowCursor(bool visible) {
  if (!Drawing()) return;
  Flush();
  Term()->SetCursorVisible(visible);
}

void MoveTo(int row, int column) {
  if (!Drawing()) return;
  const Console& c = TheConsole();
  column = std::min(column, c.terminalColumns + 1);
  row = std::clamp(TerminalRow(row), 1, c.terminalRows);
  if (gMirror.cursorKnown && gMirror.row == row && gMirror.column == column) return;
  column = std::min(column, c.terminalColumns);
  gMirror.out += "\x1b[";
  AppendNumber(gMirror.out, row);
  gMirror.out += ';';
  AppendNumber(gMirror.out, column);
  gMirror.out += 'H';
  gMirror.cursorKnown = true;
  gMirror.row = row;
  gMirror.column = column;
}

void DrawCells(int row, int column, int count) {
  const Console& c = TheConsole();
  if (PlainLines()) {
    // In the order they are written, wherever the model puts them.
    for (int col = column; col < column + count; ++col)
      gMirror.out += Glyph(c.At(row, col).byte, gMirror.utf8);
    return;
  }
  // As far as the terminal reaches.
  if (!Drawing() || !Shown(row)) return;
  int last = std::min(column + count - 1, c.terminalColumns);
  for (int col = column; col <= last; ++col) {
    MoveTo(row, col);
    std::string_view glyph = Glyph(c.At(row, col).byte, gMirror.utf8);
    gMirror.out += glyph;
    // A picture outside ASCII may be drawn wider than one cell; place the
    // next cell explicitly rather than trust the terminal's count.
    gMirror.cursorKnown = glyph.size() == 1;
    gMirror.column = col + 1;
  }
}

void EraseRowOnTerminal(int row) {
  if (!Drawing() || !Shown(row)) return;
  MoveTo(row, 1);
  gMirror.out += "\x1b[2K";
}

void ScrollWindowOnTerminal() {
  const Console& c = TheConsole();
  if (!Drawing() || !Shown(c.windowBottom)) return;
  if (ShownWindowBottom() > ShownWindowTop()) {
    MoveTo(c.windowBottom, 1);
    gMirror.out +=
        "\x1b"
        "D";  // index: at the region's bottom it scrolls the region
  } else {
    RedrawRow(c.windowBottom);  // a window shown in one row has no region
  }
}

void SoundBell() {
  if (Drawing() || PlainLines()) gMirror.out += '\a';
}

void PlainLineEnd() {
  if (PlainLines()) gMirror.out += "\r\n";
}

void ReleaseTerminal(int row, int column) {
  if (!Drawing()) return;
  gMirror.lent = true;
  Term()->Lend(true);
  // The child gets the whole terminal, as it would without us.
  gMirror.out += "\x1b[r";
  gMirror.cursorKnown = false;
  MoveTo(row, column);
  ShowCursor(true);
}

std::optional<TerminalPosition> RetakeTerminal() {
  if (!Drawing()) return std::nullopt;
  Flush();
  gMirror.lent = false;
  Term()->Lend(false);
  // The screen the child drew on is gone or moved: the model's stands
  // instead, and so does its cursor.
  if (Term()->Disturbed()) {
    Redraw();
    return std::nullopt;
  }
  std::optional<TerminalPosition> at = Term()->QueryCursor(kCursorReportTimeoutMs);
  if (at) at->row += RowsAbove();
  gMirror.cursorKnown = false;
  TakeTerminal();
  return at;
}

void GiveBackTerminal(int row, int column) {
  // No redraw at the end: the error report and the key prompt reached the
  // terminal beside the model, and drawing it again would wipe them out.
  gMirror.ending = true;
  if (Drawing() && Term()->Disturbed()) {
    TerminalSize size = Term()->Size();
    TheConsole().terminalColumns = size.columns;
    TheConsole().terminalRows = size.rows;
    gMirror.cursorKnown = false;
  }
  {
    Batch batch;
    MoveTo(row, column);
  }
  if (Drawing()) Term()->Restore();
}

void ForgetTerminalCursor() { gMirror.cursorKnown = false; }

void ResetDisplay() { gMirror = Mirror{}; }

}  // namespace fz
