// The console: a W x H screen model mirrored to the terminal, or standard
// output while that is redirected.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fz {

struct Console {
  int columns = 80;  // W
  int rows = 25;     // H
  int cursorRow = 1;
  int cursorColumn = 1;  // W + 1 is the pending wrap
  bool outputRedirected = false;
  bool inputRedirected = false;
  int outputColumn = 1;
};

Console& TheConsole();

void ConsoleStart();
// The redirection facts, settled at their own later point of the start-up.
void ConsoleSettleRedirection();
void ConsoleEnd();
void ClearScreen(std::int16_t mode = -1);
void PrintText(const Text& text);
void ReleaseDisplay();
void ResumeDisplay();
bool InputRedirected();
bool OutputRedirected();
// Follows a line break that reached standard output by other means (the error
// report): cursor to column 1 of the next row, never below the window bottom.
void ConsoleFollowLineBreak();

void ResetConsole();

}  // namespace fz
