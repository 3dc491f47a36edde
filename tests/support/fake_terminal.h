// Test support: the terminal doubles. FakeTerminal keeps every byte written
// to it and plays them on a small VT100-like screen (cursor, scrolling
// region, erase, index, cursor visibility), so tests can compare what a real
// terminal would show with the console's model; it answers size and
// cursor-position queries. QuietTerminal draws nothing.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal.h"

namespace fz::testing {

class FakeTerminal final : public Terminal {
 public:
  explicit FakeTerminal(int columns = 80, int rows = 25) { Resize(columns, rows); }

  // What the double pretends.
  bool present = true;
  bool plain = false;  // with present false: takes glyphs and line ends only
  bool utf8 = true;
  bool answersCursor = true;  // false: every cursor query times out
  std::optional<TerminalPosition> cursorAnswer;  // else the emulated cursor is reported

  // What it saw.
  std::string written;
  int bells = 0;
  int queries = 0;
  int restores = 0;
  int emergencyRestores = 0;
  bool disturbed = false;  // resized or resumed: Disturbed() answers it once
  bool lent = false;
  std::vector<std::string> unknown;  // sequences the emulation does not know

  // The emulated screen: one glyph (UTF-8) per cell.
  int columns = 0;
  int rows = 0;
  std::vector<std::vector<std::string>> cells;
  int row = 1;
  int column = 1;
  bool pendingWrap = false;
  int regionTop = 1;
  int regionBottom = 0;
  bool cursorVisible = true;

  void Resize(int c, int r) {
    columns = c;
    rows = r;
    cells.assign(static_cast<std::size_t>(r), std::vector<std::string>(static_cast<std::size_t>(c), " "));
    regionTop = 1;
    regionBottom = r;
    row = std::min(std::max(row, 1), r);
    column = std::min(std::max(column, 1), c);
    pendingWrap = false;
  }

  // One row as shown, trailing blanks dropped.
  std::string Row(int r) const {
    std::string s;
    for (const auto& g : cells[static_cast<std::size_t>(r - 1)]) s += g;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // Puts the emulated cursor somewhere, as a child process would.
  void MoveCursor(int r, int c) {
    row = r;
    column = c;
    pendingWrap = false;
  }

  bool Present() override { return present; }
  bool Plain() override { return plain; }
  TerminalSize Size() override { return {columns, rows}; }
  bool Utf8() override { return utf8; }
  void Write(std::string_view bytes) override {
    if (!present && !plain) return;
    written.append(bytes);
    for (char ch : bytes) Feed(static_cast<unsigned char>(ch));
  }
  void SetCursorVisible(bool visible) override { Write(visible ? "\x1b[?25h" : "\x1b[?25l"); }
  std::optional<TerminalPosition> QueryCursor(int) override {
    ++queries;
    if (!answersCursor) return std::nullopt;
    if (cursorAnswer) return cursorAnswer;
    return TerminalPosition{row, column};
  }
  void Restore() override {
    ++restores;
    Write("\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[?25h");
  }
  void EmergencyRestore() override { ++emergencyRestores; }
  bool Disturbed() override { return std::exchange(disturbed, false); }
  void Lend(bool l) override { lent = l; }

 private:
  enum class State { Ground, Escape, Csi };

  void Feed(unsigned char b) {
    switch (state_) {
      case State::Escape:
        state_ = State::Ground;
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
        } else if (b == 'D') {
          Index();
        } else if (b == '7') {
          saved_ = {row, column};
        } else if (b == '8') {
          MoveCursor(saved_.row, saved_.column);
        } else {
          unknown.push_back(std::string("\x1b") + static_cast<char>(b));
        }
        return;
      case State::Csi:
        if (b >= 0x40 && b <= 0x7e) {
          state_ = State::Ground;
          Csi(static_cast<char>(b));
        } else {
          params_ += static_cast<char>(b);
        }
        return;
      case State::Ground:
        break;
    }
    if (utf8Left_ > 0 && (b & 0xC0) == 0x80) {
      glyph_ += static_cast<char>(b);
      if (--utf8Left_ == 0) Put(glyph_);
      return;
    }
    utf8Left_ = 0;
    if (b == 0x1b) {
      state_ = State::Escape;
    } else if (b == 7) {
      ++bells;
    } else if (b == 13) {
      column = 1;
      pendingWrap = false;
    } else if (b == 10) {
      Index();
    } else if (b < 32 || b == 127) {
      unknown.push_back(std::string(1, static_cast<char>(b)));
    } else if (b < 0x80) {
      Put(std::string(1, static_cast<char>(b)));
    } else {
      glyph_ = std::string(1, static_cast<char>(b));
      utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    }
  }

  std::vector<int> Params() const {
    std::vector<int> out;
    std::string p = params_;
    if (!p.empty() && p[0] == '?') p.erase(0, 1);
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t semi = p.find(';', start);
      std::string part = p.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      out.push_back(part.empty() ? 0 : std::stoi(part));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    return out;
  }

  void Csi(char final) {
    std::vector<int> p = Params();
    auto at = [&](std::size_t i, int dflt) { return i < p.size() && p[i] > 0 ? p[i] : dflt; };
    bool priv = !params_.empty() && params_[0] == '?';
    if (final == 'H' && !priv) {
      MoveCursor(std::min(at(0, 1), rows), std::min(at(1, 1), columns));
    } else if (final == 'J' && params_ == "2") {
      for (auto& r : cells)
        for (auto& g : r) g = " ";
    } else if (final == 'K' && params_ == "2") {
      for (auto& g : cells[static_cast<std::size_t>(row - 1)]) g = " ";
    } else if (final == 'r' && !priv) {
      int top = at(0, 1), bottom = at(1, rows);
      if (top < bottom && bottom <= rows) {
        regionTop = top;
        regionBottom = bottom;
      }
      MoveCursor(1, 1);
    } else if (final == 'm' && (params_.empty() || params_ == "0")) {
      // normal rendition: the only one the console uses
    } else if ((final == 'h' || final == 'l') && params_ == "?25") {
      cursorVisible = final == 'h';
    } else {
      unknown.push_back("CSI " + params_ + final);
    }
  }

  void Index() {
    pendingWrap = false;
    if (row == regionBottom) {
      for (int r = regionTop; r < regionBottom; ++r)
        cells[static_cast<std::size_t>(r - 1)] = cells[static_cast<std::size_t>(r)];
      cells[static_cast<std::size_t>(regionBottom - 1)].assign(static_cast<std::size_t>(columns), " ");
    } else if (row < rows) {
      ++row;
    }
  }

  void Put(const std::string& glyph) {
    if (pendingWrap) {
      column = 1;
      Index();
    }
    cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = glyph;
    if (column == columns)
      pendingWrap = true;
    else
      ++column;
  }

  State state_ = State::Ground;
  std::string params_;
  std::string glyph_;
  int utf8Left_ = 0;
  TerminalPosition saved_;
};

// Draws nowhere. While present it keeps what it was sent, also as "term:..."
// in `log`; not present, it takes nothing, as a run without a display.
class QuietTerminal final : public Terminal {
 public:
  bool present = true;
  std::string written;
  int restores = 0;  // ordinary and emergency alike
  std::vector<std::string>* log = nullptr;

  bool Present() override { return present; }
  TerminalSize Size() override { return {80, 25}; }
  bool Utf8() override { return false; }
  void Write(std::string_view bytes) override {
    if (!present) return;
    written += bytes;
    if (log) log->push_back("term:" + std::string(bytes));
  }
  void SetCursorVisible(bool visible) override { Write(visible ? "\x1b[?25h" : "\x1b[?25l"); }
  std::optional<TerminalPosition> QueryCursor(int) override { return std::nullopt; }
  void Restore() override { ++restores; }
  void EmergencyRestore() override { ++restores; }
};

}  // namespace fz::testing
