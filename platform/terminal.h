// The display: a terminal driven with ECMA-48 control sequences. The console
// composes what it draws; this layer only finds the terminal, writes to it,
// asks it where its cursor is, and gives it back.
#pragma once

#include <optional>
#include <string_view>

namespace fz {

struct TerminalSize {
  int columns = 80;
  int rows = 25;
};

struct TerminalPosition {
  int row = 1;  // from 1
  int column = 1;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether there is a terminal to draw on: standard output when it is one,
  // else the controlling terminal; none, or TERM unset or "dumb", draws nothing.
  virtual bool Present() = 0;
  // A terminal that takes no control sequences (TERM unset, empty or "dumb",
  // as in an editor's shell buffer): not Present, but plain glyphs and line
  // ends may be written to it.
  virtual bool Plain() { return false; }
  // The terminal's size; 80 x 25 when it cannot be told.
  virtual TerminalSize Size() = 0;
  // Whether glyphs outside ASCII may be written as UTF-8 (the locale's choice).
  virtual bool Utf8() = 0;
  // Control sequences and glyphs, written as they are; nothing when neither
  // Present nor Plain.
  virtual void Write(std::string_view bytes) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  // Asks for the cursor position; nothing when no answer comes in time.
  virtual std::optional<TerminalPosition> QueryCursor(int timeoutMilliseconds) = 0;
  // Gives the terminal back, once anything was written to it: scrolling region
  // reset (the cursor stays where it is), cursor visible, modes as found.
  virtual void Restore() = 0;
  // The same from a fatal-signal handler: async-signal-safe, no allocation.
  virtual void EmergencyRestore() = 0;
  // Whether the terminal was resized, or the process went on after being
  // stopped, since this was last asked: its scrolling region and screen are
  // then no longer what was drawn. Asked only while this process has the
  // terminal in the foreground; asking clears it.
  virtual bool Disturbed() { return false; }
  // While lent to a child process (or to anything else that draws on it by
  // itself), a stop leaves the terminal as its borrower has it.
  virtual void Lend(bool lent) { (void)lent; }
};

Terminal* LinuxTerminal();

}  // namespace fz
