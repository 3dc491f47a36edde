// The console: a W x H screen model mirrored to the terminal, or standard
// output while that is redirected.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/console_model.h"
#include "runtime/text.h"

namespace fz {

// Start-up: geometry, cursor and terminal as found; draws nothing.
void ConsoleStart();
// The redirection facts, settled at their own later point of the start-up.
void ConsoleSettleRedirection();
// Close-down: gives the terminal back if the display was used.
void ConsoleEnd();
// -1 (no argument), 0 and 2 clear, 1 does nothing; any other mode raises
// IllegalFunctionCall.
void ClearScreen(std::int16_t mode = -1);
// The bytes and a line end, to the display or to redirected standard output.
void PrintText(const Text& text);
// Around each child process: the child gets a visible cursor and the whole
// terminal; afterwards the cursor is taken from where the child left it.
void ReleaseDisplay();
void ResumeDisplay();
// Bytes that a command run in this process would have written straight to
// the terminal, drawn the way the terminal would have shown them, so that
// the model stays true without asking the terminal where its cursor went.
void DrawOnDisplay(std::string_view bytes);
// Bytes shown as they stand: every one its glyph, control bytes too.
void DrawGlyphsOnDisplay(std::string_view bytes);
// Where the run stops to look around: after a resize or a stop the screen
// is drawn again here, even when nothing else is drawn for a while.
void ConsoleFollowTerminal();
// Whether the display is drawn on a terminal at all.
bool DisplayDrawn();
bool InputRedirected();
bool OutputRedirected();
// Follows text that reached the terminal through standard output by other
// means (the error report, the key prompt): its glyphs go into the model as
// the terminal shows them, so that a screen drawn again after a stop or a
// resize still has them; a line feed on the window's bottom row scrolls the
// model's window as it scrolled the terminal's. Draws nothing. While
// standard output is redirected only the cursor follows its line breaks.
void ConsoleFollowText(std::string_view written);

}  // namespace fz
