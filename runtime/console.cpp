#include "runtime/console.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "runtime/error.h"

namespace fz {

namespace {

// The PC character set's pictures for the bytes that are not printable ASCII.
constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kHighGlyphs[129] = {
    0x2302,                                                          // 127
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

struct Utf8Glyph {
  char bytes[4] = {};
  std::uint8_t size = 0;
};

constexpr Utf8Glyph Encode(char32_t cp) {
  Utf8Glyph g;
  if (cp < 0x80) {
    g.bytes[0] = static_cast<char>(cp);
    g.size = 1;
  } else if (cp < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    g.size = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    g.size = 3;
  }
  return g;
}

struct GlyphTable {
  Utf8Glyph utf8[256];
  char ascii[256];
  constexpr GlyphTable() : utf8{}, ascii{} {
    for (int b = 0; b < 256; ++b) {
      char32_t cp = b < 32 ? kLowGlyphs[b] : b < 127 ? static_cast<char32_t>(b) : kHighGlyphs[b - 127];
      utf8[b] = Encode(cp);
      ascii[b] = (b >= 32 && b < 127) ? static_cast<char>(b) : '?';
    }
  }
};

constexpr GlyphTable kGlyphs;

Console gConsole;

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
};

Mirror gMirror;

Terminal* Term() { return Os().terminal; }
bool Drawing() { return gConsole.started && gMirror.drawing; }
bool PlainLines() { return gConsole.started && gMirror.plain; }

void Flush() {
  if (gMirror.out.empty()) return;
  if (Drawing() || PlainLines()) Term()->Write(gMirror.out);
  gMirror.out.clear();
}

// Everything one console operation draws goes to the terminal in one write.
class Batch {
 public:
  Batch() { ++gMirror.depth; }
  ~Batch() {
    if (--gMirror.depth == 0) Flush();
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void ShowCursor(bool visible) {
  if (!Drawing()) return;
  Flush();
  Term()->SetCursorVisible(visible);
}

void MoveTo(int row, int column) {
  if (!Drawing()) return;
  column = std::min(column, gConsole.terminalColumns + 1);
  if (gMirror.cursorKnown && gMirror.row == row && gMirror.column == column) return;
  column = std::min(column, gConsole.terminalColumns);
  row = std::min(row, gConsole.terminalRows);
  gMirror.out += "\x1b[";
  AppendNumber(gMirror.out, row);
  gMirror.out += ';';
  AppendNumber(gMirror.out, column);
  gMirror.out += 'H';
  gMirror.cursorKnown = true;
  gMirror.row = row;
  gMirror.column = column;
}

// Draws `count` model cells of one row from `column` on, as far as the
// terminal reaches.
void DrawCells(int row, int column, int count) {
  if (PlainLines()) {
    // In the order they are written, wherever the model puts them.
    for (int c = column; c < column + count; ++c)
      gMirror.out += Glyph(gConsole.At(row, c).byte, gMirror.utf8);
    return;
  }
  if (!Drawing() || row > gConsole.terminalRows) return;
  int last = std::min(column + count - 1, gConsole.terminalColumns);
  for (int c = column; c <= last; ++c) {
    MoveTo(row, c);
    std::uint8_t b = gConsole.At(row, c).byte;
    std::string_view glyph = Glyph(b, gMirror.utf8);
    gMirror.out += glyph;
    // A picture outside ASCII may be drawn wider than one cell; place the
    // next cell explicitly rather than trust the terminal's count.
    gMirror.cursorKnown = glyph.size() == 1;
    gMirror.column = c + 1;
  }
}

void EraseRowOnTerminal(int row) {
  if (!Drawing() || row > gConsole.terminalRows) return;
  MoveTo(row, 1);
  gMirror.out += "\x1b[2K";
}

void RedrawRow(int row) {
  EraseRowOnTerminal(row);
  DrawCells(row, 1, gConsole.columns);
}

// The terminal scrolls the window and nothing else, so the status row stays.
void SetScrollRegion() {
  if (!Drawing()) return;
  int bottom = std::min(gConsole.windowBottom, gConsole.terminalRows);
  if (bottom <= gConsole.windowTop) return;
  gMirror.out += "\x1b[";
  AppendNumber(gMirror.out, gConsole.windowTop);
  gMirror.out += ';';
  AppendNumber(gMirror.out, bottom);
  gMirror.out += 'r';
  gMirror.cursorKnown = false;  // setting the region homes the cursor
}

void BlankRows(int from, int to) {
  for (int r = from; r <= to; ++r) {
    for (int c = 1; c <= gConsole.columns; ++c) gConsole.At(r, c) = {' ', gConsole.blankAttribute};
    EraseRowOnTerminal(r);
  }
}

void PlaceCursor() {
  PrepareDisplay();
  MoveTo(gConsole.cursorRow, gConsole.cursorColumn);
}

void WriteCell(std::uint8_t byte) {
  PrepareDisplay();
  gConsole.At(gConsole.cursorRow, gConsole.cursorColumn) = {byte, gConsole.textAttribute};
  DrawCells(gConsole.cursorRow, gConsole.cursorColumn, 1);
}

void WriteVisible(std::uint8_t byte) {
  if (gConsole.cursorColumn > gConsole.columns) NewLine();
  WriteCell(byte);
  ++gConsole.cursorColumn;
}

bool InWindow(int row) { return row >= gConsole.windowTop && row <= gConsole.windowBottom; }

void WriteCharOnDisplay(std::uint8_t byte) {
  Console& c = gConsole;
  switch (byte) {
    case 7:
      if (Drawing() || PlainLines()) gMirror.out += '\a';
      break;
    case 9:
      do WriteVisible(' ');
      while ((c.cursorColumn - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      NewLine();
      break;
    case 11:
      c.cursorRow = c.windowTop;
      c.cursorColumn = 1;
      break;
    case 12:
      PrepareDisplay();
      BlankRows(c.windowTop, c.windowBottom);
      BlankRows(c.rows, c.rows);
      c.cursorRow = c.windowTop;
      c.cursorColumn = 1;
      break;
    case 28:
      if (c.cursorColumn < c.columns) {
        ++c.cursorColumn;
      } else if (InWindow(c.cursorRow) && c.cursorRow < c.windowBottom) {
        ++c.cursorRow;
        c.cursorColumn = 1;
      }
      break;
    case 29:
      if (c.cursorColumn > 1) {
        --c.cursorColumn;
      } else if (InWindow(c.cursorRow) && c.cursorRow > c.windowTop) {
        --c.cursorRow;
        c.cursorColumn = c.columns;
      }
      break;
    case 30:
      if (InWindow(c.cursorRow) && c.cursorRow > c.windowTop) --c.cursorRow;
      break;
    case 31:
      if (InWindow(c.cursorRow) && c.cursorRow < c.windowBottom) ++c.cursorRow;
      break;
    default:
      // Byte 255 is a character like any other on both paths.
      WriteVisible(byte);
      return;
  }
  PlaceCursor();
}

// Failed writes are passed over: the byte is lost and output goes on.
void PutStdout(std::uint8_t byte) { Os().system->WriteStdout(&byte, 1); }

void WriteCharRedirected(std::uint8_t byte) {
  Console& c = gConsole;
  switch (byte) {
    case 0:
      return;
    case 9:
      PutStdout(9);
      c.outputColumn = ((c.outputColumn - 1) / 8 + 1) * 8 + 1;
      return;
    case 10:
    case 13:
      PutStdout(13);
      PutStdout(10);
      c.outputColumn = 1;
      return;
    case 11:
    case 12:
      PutStdout(byte);
      c.outputColumn = 1;
      return;
    default:
      PutStdout(byte);
      ++c.outputColumn;
      return;
  }
}

void WriteCharAny(std::uint8_t byte) {
  if (gConsole.outputRedirected)
    WriteCharRedirected(byte);
  else
    WriteCharOnDisplay(byte);
}

void PrintOnConsole(std::string_view bytes) {
  Console& c = gConsole;
  int n = static_cast<int>(bytes.size());
  int column = c.outputRedirected ? c.outputColumn : c.cursorColumn;
  if (column > 1 && (n > 255 || n > c.columns - (column - 1))) WriteCharAny(13);

  bool plain = std::none_of(bytes.begin(), bytes.end(),
                            [](char b) { return static_cast<unsigned char>(b) < 32; });
  if (!c.outputRedirected && plain && c.cursorColumn - 1 + n <= c.columns) {
    if (n > 0) {
      PrepareDisplay();
      for (int i = 0; i < n; ++i)
        c.At(c.cursorRow, c.cursorColumn + i) = {static_cast<std::uint8_t>(bytes[i]), c.textAttribute};
      DrawCells(c.cursorRow, c.cursorColumn, n);
      c.cursorColumn += n;
    }
  } else {
    for (char b : bytes) WriteCharAny(static_cast<std::uint8_t>(b));
  }
  WriteCharAny(13);
}

}  // namespace

std::string Console::RowBytes(int row) const {
  std::string bytes;
  for (int c = 1; c <= columns; ++c) bytes += static_cast<char>(At(row, c).byte);
  return bytes;
}

std::string_view Glyph(std::uint8_t byte, bool utf8) {
  if (utf8) return {kGlyphs.utf8[byte].bytes, kGlyphs.utf8[byte].size};
  return {&kGlyphs.ascii[byte], 1};
}

Console& TheConsole() { return gConsole; }

void ConsoleStart() {
  gConsole = Console{};
  gMirror = Mirror{};
  Console& c = gConsole;
  Terminal* term = Term();
  TerminalSize size = term ? term->Size() : TerminalSize{};
  gMirror.drawing = term && term->Present();
  gMirror.plain = term && !gMirror.drawing && term->Plain();
  gMirror.utf8 = term && term->Utf8();

  c.terminalColumns = size.columns;
  c.terminalRows = size.rows;
  c.columns = size.columns == 40 ? 40 : 80;
  c.rows = (size.rows == 25 || size.rows == 43 || size.rows == 50) ? size.rows : 25;
  c.modeChangeNeeded = c.columns != size.columns || c.rows != size.rows;
  c.windowTop = 1;
  c.windowBottom = c.rows - 1;
  c.blankAttribute = kNormalAttribute;
  c.textAttribute = kNormalAttribute;

  if (!c.modeChangeNeeded && gMirror.drawing) {
    if (auto at = term->QueryCursor(kCursorReportTimeoutMs)) {
      c.cursorRow = std::clamp(at->row, 1, c.rows);
      c.cursorColumn = std::clamp(at->column, 1, c.columns);
    }
  }
  if (c.cursorRow == c.rows) {
    c.cursorRow = c.rows - 1;
    c.scrollAtFirstUse = true;
  }
  c.started = true;
}

void ConsoleSettleRedirection() {
  gConsole.outputRedirected = !Os().system->StdoutIsTerminal();
  gConsole.inputRedirected = !Os().system->StdinIsTerminal();
}

void PrepareDisplay() {
  Batch batch;
  Console& c = gConsole;
  if (c.displayPrepared) return;
  c.displayPrepared = true;
  ShowCursor(false);
  if (Drawing()) gMirror.out += "\x1b[0m";
  SetScrollRegion();
  if (c.modeChangeNeeded) {
    // Terminals have no modes to switch; clearing all of it stands in.
    for (auto& cell : c.cells) cell = {' ', c.blankAttribute};
    if (Drawing()) gMirror.out += "\x1b[2J\x1b[H";
  }
  if (c.scrollAtFirstUse) ScrollWindow();
}

void ScrollWindow() {
  Batch batch;
  PrepareDisplay();
  Console& c = gConsole;
  for (int r = c.windowTop; r < c.windowBottom; ++r)
    for (int col = 1; col <= c.columns; ++col) c.At(r, col) = c.At(r + 1, col);
  for (int col = 1; col <= c.columns; ++col) c.At(c.windowBottom, col) = {' ', c.blankAttribute};

  if (!Drawing() || c.windowTop > c.terminalRows) return;
  int bottom = std::min(c.windowBottom, c.terminalRows);
  if (bottom > c.windowTop) {
    MoveTo(bottom, 1);
    gMirror.out += "\x1b" "D";  // index: at the region's bottom it scrolls the region
  }
  // A terminal shorter than the window shows a row that was below it before.
  if (bottom < c.windowBottom || bottom == c.windowTop) RedrawRow(bottom);
}

void NewLine() {
  Batch batch;
  Console& c = gConsole;
  c.cursorColumn = 1;
  if (PlainLines()) gMirror.out += "\r\n";
  if (c.cursorRow == c.windowBottom || c.cursorRow == c.rows) {
    ScrollWindow();
    c.cursorRow = c.windowBottom;
  } else {
    ++c.cursorRow;
  }
}

void WriteChar(std::uint8_t byte) {
  Batch batch;
  WriteCharAny(byte);
}

FZ_SERVICE void ClearScreen(std::int16_t mode) {
  FZ_TOOL_CALL();
  if (mode < -1 || mode > 2) RaiseRunError(RunError::IllegalFunctionCall);
  if (mode == 1) return;
  Batch batch;
  Console& c = gConsole;
  PrepareDisplay();
  BlankRows(c.windowTop, c.windowBottom);
  if (mode != 2) BlankRows(c.rows, c.rows);
  c.cursorRow = c.windowTop;
  c.cursorColumn = 1;
  PlaceCursor();
  ShowCursor(false);
}

FZ_SERVICE void PrintText(const Text& text) {
  FZ_TOOL_CALL();
  Batch batch;
  PrintOnConsole(text.view());
}

void ReleaseDisplay() {
  Batch batch;
  PlaceCursor();
  if (!Drawing()) return;
  // The child gets the whole terminal, as it would without us.
  gMirror.out += "\x1b[r";
  gMirror.cursorKnown = false;
  MoveTo(gConsole.cursorRow, gConsole.cursorColumn);
  ShowCursor(true);
}

void ResumeDisplay() {
  Batch batch;
  Console& c = gConsole;
  if (Drawing()) {
    Flush();
    if (auto at = Term()->QueryCursor(kCursorReportTimeoutMs)) {
      c.cursorRow = std::clamp(at->row, 1, c.rows);
      c.cursorColumn = std::clamp(at->column, 1, c.columns);
    }
    gMirror.cursorKnown = false;
    ShowCursor(false);
    gMirror.out += "\x1b[0m";
    SetScrollRegion();
  }
  // The line end belongs to the display even while standard output is
  // redirected: it only brings the cursor back into the window.
  if (c.cursorRow > c.windowBottom) WriteCharOnDisplay(13);
  PlaceCursor();
}

void ConsoleEnd() {
  if (!gConsole.displayPrepared) return;
  {
    Batch batch;
    MoveTo(gConsole.cursorRow, gConsole.cursorColumn);
  }
  if (Drawing()) Term()->Restore();
}

void DrawOnDisplay(std::string_view bytes) {
  Batch batch;
  for (char b : bytes) {
    auto byte = static_cast<std::uint8_t>(b);
    if (byte == 13) {
      // The terminal's carriage return, not the console's line end.
      gConsole.cursorColumn = 1;
      PlaceCursor();
    } else {
      WriteCharOnDisplay(byte);
    }
  }
}

bool DisplayDrawn() { return Drawing(); }

bool InputRedirected() { return gConsole.inputRedirected; }
bool OutputRedirected() { return gConsole.outputRedirected; }

void ConsoleFollowLineBreak() {
  Console& c = gConsole;
  c.cursorColumn = 1;
  c.cursorRow = std::min(c.cursorRow + 1, c.windowBottom);
  gMirror.cursorKnown = false;  // the terminal's cursor moved without us
}

void ResetConsole() {
  gConsole = Console{};
  gMirror = Mirror{};
}

}  // namespace fz
