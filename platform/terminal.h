// The display: a terminal driven with ECMA-48 control sequences.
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

  // Whether there is a terminal to draw on (none: the console keeps its model only).
  virtual bool Present() = 0;
  virtual TerminalSize Size() = 0;
  // Whether glyphs outside ASCII may be written as UTF-8.
  virtual bool Utf8() = 0;
  // Control sequences and glyphs, written as they are.
  virtual void Write(std::string_view bytes) = 0;
  // Asks for the cursor position; nothing when no answer comes in time.
  virtual std::optional<TerminalPosition> QueryCursor(int timeoutMilliseconds) = 0;
  // Puts the terminal's modes back as they were found.
  virtual void Restore() = 0;
  // The same from a fatal-signal handler: async-signal-safe, no allocation.
  virtual void EmergencyRestore() = 0;
};

Terminal* LinuxTerminal();

}  // namespace fz
