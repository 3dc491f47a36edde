// The console's screen model: the W x H cells and the cursor, which the
// terminal mirrors (console_display.cpp draws it, console.cpp changes it).
#pragma once

#include <array>
#include <cstdint>

namespace fz {

inline constexpr int kMaxConsoleColumns = 80;
inline constexpr int kMaxConsoleRows = 50;
inline constexpr std::uint8_t kNormalAttribute = 7;

struct Cell {
  std::uint8_t byte = ' ';
  std::uint8_t attribute = kNormalAttribute;
};

struct Console {
  int columns = 80;  // W: 40 or 80
  int rows = 25;     // H: 25, 43 or 50; row H is the status row
  int windowTop = 1;
  int windowBottom = 24;  // H - 1
  int cursorRow = 1;
  int cursorColumn = 1;  // W + 1 is the pending wrap
  std::uint8_t blankAttribute = kNormalAttribute;
  std::uint8_t textAttribute = kNormalAttribute;
  bool outputRedirected = false;
  // Standard output is a pipe whose reader keeps up: it may be showing what
  // it reads on this same terminal, so the display waits for it.
  bool outputPiped = false;
  bool inputRedirected = false;
  int outputColumn = 1;  // where the next byte to redirected standard output lands
  bool displayPrepared = false;
  bool scrollAtFirstUse = false;
  bool modeChangeNeeded = false;
  // The terminal's size as found at start and after each resize; cells
  // beyond it are not drawn.
  int terminalColumns = 80;
  int terminalRows = 25;
  bool started = false;  // ConsoleStart has run
  std::array<Cell, kMaxConsoleColumns * kMaxConsoleRows> cells{};

  Cell& At(int row, int column) { return cells[(row - 1) * kMaxConsoleColumns + (column - 1)]; }
  const Cell& At(int row, int column) const { return cells[(row - 1) * kMaxConsoleColumns + (column - 1)]; }
};

// One model for the process, held here so that the drawing reads it without
// calling back into the console's services.
inline Console& TheConsole() {
  static Console console;
  return console;
}

}  // namespace fz
