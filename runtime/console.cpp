// The console's screen model and its services, in this order:
//   - shared steps: the cursor taken from the terminal, rows blanked, the
//     cursor placed;
//   - one byte on the display: glyphs, wrapping, the control bytes' cursor
//     moves;
//   - one byte to redirected standard output;
//   - a printed text: where it starts, and the line end after it;
//   - the services: start-up, the first drawing, scrolling and line ends,
//     clearing, printing, the display around a child process and at the end,
//     bytes a command drew, a line break from elsewhere.
// Drawing the model on the terminal is console_display.cpp's; nothing here
// composes a control sequence.
#include "runtime/console.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/console_display.h"
#include "runtime/error.h"

namespace fz {

// The console's own steps, which the shared ones below call.
void PrepareDisplay();
void NewLine();
void ScrollWindow();

namespace {

// The cursor where the terminal says it is, held inside the screen.
void TakeCursor(TerminalPosition at) {
  TheConsole().cursorRow = std::clamp(at.row, 1, TheConsole().rows);
  TheConsole().cursorColumn = std::clamp(at.column, 1, TheConsole().columns);
}

// The window's rows one up in the model, a blank one at its bottom.
void ScrollWindowModel() {
  Console& c = TheConsole();
  for (int r = c.windowTop; r < c.windowBottom; ++r)
    for (int col = 1; col <= c.columns; ++col) c.At(r, col) = c.At(r + 1, col);
  for (int col = 1; col <= c.columns; ++col) c.At(c.windowBottom, col) = {' ', c.blankAttribute};
}

void BlankRows(int from, int to) {
  for (int r = from; r <= to; ++r) {
    for (int c = 1; c <= TheConsole().columns; ++c)
      TheConsole().At(r, c) = {' ', TheConsole().blankAttribute};
    EraseRowOnTerminal(r);
  }
}

void PlaceCursor() {
  PrepareDisplay();
  MoveTo(TheConsole().cursorRow, TheConsole().cursorColumn);
}

void WriteCell(std::uint8_t byte) {
  PrepareDisplay();
  TheConsole().At(TheConsole().cursorRow, TheConsole().cursorColumn) = {byte, TheConsole().textAttribute};
  DrawCells(TheConsole().cursorRow, TheConsole().cursorColumn, 1);
}

void WriteVisible(std::uint8_t byte) {
  if (TheConsole().cursorColumn > TheConsole().columns) NewLine();
  WriteCell(byte);
  ++TheConsole().cursorColumn;
}

bool InWindow(int row) { return row >= TheConsole().windowTop && row <= TheConsole().windowBottom; }

void WriteCharOnDisplay(std::uint8_t byte) {
  Console& c = TheConsole();
  switch (byte) {
    case 7:
      SoundBell();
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

// Where a printed text's bytes gather while standard output is redirected,
// so that a line goes out in one write; null when each byte goes at once.
std::string* gGathered = nullptr;

// Failed writes are passed over: the byte is lost and output goes on.
void PutStdout(std::uint8_t byte) {
  if (gGathered)
    *gGathered += static_cast<char>(byte);
  else
    Os().system->WriteStdout(&byte, 1);
}

void WriteCharRedirected(std::uint8_t byte) {
  Console& c = TheConsole();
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
  if (TheConsole().outputRedirected)
    WriteCharRedirected(byte);
  else
    WriteCharOnDisplay(byte);
}

void PrintOnConsole(std::string_view bytes) {
  Console& c = TheConsole();
  std::string gathered;
  if (c.outputRedirected) gGathered = &gathered;
  struct Gathering {
    ~Gathering() { gGathered = nullptr; }
  } gathering;
  int n = static_cast<int>(bytes.size());
  int column = c.outputRedirected ? c.outputColumn : c.cursorColumn;
  if (column > 1 && (n > 255 || n > c.columns - (column - 1))) WriteCharAny(13);

  bool plain =
      std::none_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 32; });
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
  if (gathered.empty()) return;
  long stored = Os().system->WriteStdout(gathered.data(), gathered.size());
  // The byte the system would not take is lost; each one after it is still
  // tried, as it would be on its own.
  for (std::size_t i = stored < 0 ? 1 : static_cast<std::size_t>(stored) + 1; i < gathered.size(); ++i)
    Os().system->WriteStdout(&gathered[i], 1);
}

// How long the reader of a piped standard output gets to take what it was
// sent, before the display is drawn on.
constexpr int kPipeCatchUpMs = 200;

// While standard output is a pipe, its reader (`| cat`, `| tee log`) may
// write what it reads to this same terminal, where the console cannot
// follow it. Before the display is drawn on, the reader gets to take what
// was sent, and the cursor is taken from where the terminal now has it:
// the display goes on below the reader's lines instead of over them. A
// reader that does not keep up is not waited for again.
void CatchUpWithThePipe() {
  Console& c = TheConsole();
  if (!c.outputPiped || !c.displayPrepared || !DisplayDrawn()) return;
  if (!Os().system->WaitStdoutTaken(kPipeCatchUpMs)) {
    c.outputPiped = false;
    return;
  }
  if (auto at = AskTerminalCursor()) TakeCursor(*at);
  ForgetTerminalCursor();
}

// A line feed that reached the terminal beside the console.
void FollowLineFeed() {
  Console& c = TheConsole();
  if (c.cursorRow == c.windowBottom && !c.outputRedirected) ScrollWindowModel();
  c.cursorRow = std::min(c.cursorRow + 1, c.windowBottom);
}

}  // namespace

void ConsoleStart() {
  TheConsole() = Console{};
  Console& c = TheConsole();
  TerminalSize size = FindTerminal();

  c.terminalColumns = size.columns;
  c.terminalRows = size.rows;
  c.columns = size.columns == 40 ? 40 : 80;
  c.rows = (size.rows == 25 || size.rows == 43 || size.rows == 50) ? size.rows : 25;
  c.modeChangeNeeded = c.columns != size.columns || c.rows != size.rows;
  c.windowTop = 1;
  c.windowBottom = c.rows - 1;
  c.blankAttribute = kNormalAttribute;
  c.textAttribute = kNormalAttribute;

  if (!c.modeChangeNeeded) {
    if (auto at = AskTerminalCursor()) TakeCursor(*at);
  }
  if (c.cursorRow == c.rows) {
    c.cursorRow = c.rows - 1;
    c.scrollAtFirstUse = true;
  }
  c.started = true;
  FollowReportWith(ConsoleFollowText);
}

void ConsoleSettleRedirection() {
  TheConsole().outputRedirected = !Os().system->StdoutIsTerminal();
  TheConsole().inputRedirected = !Os().system->StdinIsTerminal();
  TheConsole().outputPiped = TheConsole().outputRedirected && Os().system->StdoutIsPipe();
}

void PrepareDisplay() {
  Batch batch;
  Console& c = TheConsole();
  if (c.displayPrepared) return;
  c.displayPrepared = true;
  TakeTerminal();
  if (c.modeChangeNeeded) {
    // Terminals have no modes to switch; clearing all of it stands in.
    for (auto& cell : c.cells) cell = {' ', c.blankAttribute};
    ClearTerminal();
  }
  if (c.scrollAtFirstUse) ScrollWindow();
}

void ScrollWindow() {
  Batch batch;
  PrepareDisplay();
  ScrollWindowModel();
  ScrollWindowOnTerminal();
}

void NewLine() {
  Batch batch;
  Console& c = TheConsole();
  c.cursorColumn = 1;
  PlainLineEnd();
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
  Console& c = TheConsole();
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
  CatchUpWithThePipe();
  PlaceCursor();
  ReleaseTerminal(TheConsole().cursorRow, TheConsole().cursorColumn);
}

void ResumeDisplay() {
  Batch batch;
  Console& c = TheConsole();
  // What the child wrote to the pipe reaches the terminal by its reader.
  if (c.outputPiped && DisplayDrawn()) Os().system->WaitStdoutTaken(kPipeCatchUpMs);
  if (auto at = RetakeTerminal()) TakeCursor(*at);
  // The line end belongs to the display even while standard output is
  // redirected: it only brings the cursor back into the window.
  if (c.cursorRow > c.windowBottom) WriteCharOnDisplay(13);
  PlaceCursor();
}

void ConsoleEnd() {
  if (!TheConsole().displayPrepared) return;
  CatchUpWithThePipe();
  GiveBackTerminal(TheConsole().cursorRow, TheConsole().cursorColumn);
}

void DrawOnDisplay(std::string_view bytes) {
  Batch batch;
  CatchUpWithThePipe();
  for (char b : bytes) {
    auto byte = static_cast<std::uint8_t>(b);
    if (byte == 13) {
      // The terminal's carriage return, not the console's line end.
      TheConsole().cursorColumn = 1;
      PlaceCursor();
    } else {
      WriteCharOnDisplay(byte);
    }
  }
}

void DrawGlyphsOnDisplay(std::string_view bytes) {
  Batch batch;
  CatchUpWithThePipe();
  for (char b : bytes) WriteVisible(static_cast<std::uint8_t>(b));
}

void ConsoleFollowTerminal() {
  if (TheConsole().started) Batch batch;
}

bool DisplayDrawn() { return Drawing(); }

bool InputRedirected() { return TheConsole().inputRedirected; }
bool OutputRedirected() { return TheConsole().outputRedirected; }

void ConsoleFollowText(std::string_view written) {
  Console& c = TheConsole();
  for (char ch : written) {
    auto byte = static_cast<std::uint8_t>(ch);
    if (byte == 13) {
      c.cursorColumn = 1;
    } else if (byte == 10) {
      FollowLineFeed();
    } else if (!c.outputRedirected) {
      if (c.cursorColumn > c.columns) {
        c.cursorColumn = 1;
        FollowLineFeed();
      }
      c.At(c.cursorRow, c.cursorColumn++) = {byte, c.textAttribute};
    }
  }
  ForgetTerminalCursor();  // the terminal's cursor moved without us
}

void ResetConsole() { TheConsole() = Console{}; }

}  // namespace fz
