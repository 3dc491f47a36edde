// The console's drawing on the terminal: the one place its control sequences are made.
#pragma once

#include <optional>

#include "platform/terminal.h"

namespace fz {

// Everything one console operation draws goes to the terminal in one write,
// when the outermost batch ends; after a resize or a stop of the process,
// the whole model instead.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

// Forgets all it knew of the terminal and finds it anew: whether it takes
// control sequences, only plain lines, or nothing, and UTF-8. Returns its size.
TerminalSize FindTerminal();
// How long the terminal gets to answer where its cursor is.
inline constexpr int kCursorReportTimeoutMs = 300;
// Where the terminal says its cursor is, when it draws and answers in time.
std::optional<TerminalPosition> AskTerminalCursor();
// The terminal takes control sequences, and the console has started.
bool Drawing();
// The terminal takes glyphs and line ends only, and the console has started.
bool PlainLines();

// Cursor hidden, attributes normal, the window as the scrolling region: the
// terminal as the console draws on it, at its first use and after a child.
void TakeTerminal();
// All of the terminal blank and its cursor home, standing in for a mode change.
void ClearTerminal();
void ShowCursor(bool visible);
// Puts the terminal's cursor at a model position, as near as the terminal reaches.
void MoveTo(int row, int column);
// Draws `count` model cells of one row from `column` on.
void DrawCells(int row, int column, int count);
void EraseRowOnTerminal(int row);
// Shows the model's window after it scrolled up by one row.
void ScrollWindowOnTerminal();
void SoundBell();
// What a plain terminal gets for the console's line end.
void PlainLineEnd();

// Around a child process: the child gets the whole terminal and a visible
// cursor at the model's; afterwards the terminal is taken back and the
// position the child left its cursor at is returned, when it answers.
void ReleaseTerminal(int row, int column);
std::optional<TerminalPosition> RetakeTerminal();
// At the end: the cursor at the model's, and the terminal given back.
void GiveBackTerminal(int row, int column);
// The terminal's cursor moved by means the console does not see.
void ForgetTerminalCursor();

}  // namespace fz
