// The console's byte stream: any bytes, any text length, each geometry, the
// display and the redirected paths.
//
// Input: a set-up byte (geometry, redirection, UTF-8, where the cursor
// starts), then operations: a printed text (short or long), a single byte, a
// screen clear, or a child process that leaves the cursor somewhere.
// After each: the cursor is inside the screen, the status row holds no text,
// nothing outside the W x H screen changes, the terminal shows what the model
// holds, and redirected output changes no cell and follows its byte rules.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/code_page.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/console_rig.h"

namespace {

struct Geometry {
  int columns, rows;
};
// The three heights in both widths, and terminals the console does not fit.
constexpr Geometry kGeometries[] = {{80, 25}, {40, 25}, {80, 43}, {80, 50},
                                    {40, 43}, {40, 50}, {100, 30}, {20, 10}};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool SameCells(const fz::Console& a, const fz::Console& b) {
  for (std::size_t i = 0; i < a.cells.size(); ++i)
    if (a.cells[i].byte != b.cells[i].byte || a.cells[i].attribute != b.cells[i].attribute) return false;
  return true;
}

void CheckModel(const fz::Console& c) {
  FZ_FUZZ_CHECK(c.cursorRow >= 1 && c.cursorRow <= c.windowBottom);
  FZ_FUZZ_CHECK(c.cursorColumn >= 1 && c.cursorColumn <= c.columns + 1);
  FZ_FUZZ_CHECK(c.windowTop == 1 && c.windowBottom == c.rows - 1);
  for (int r = 1; r <= fz::kMaxConsoleRows; ++r)
    for (int col = 1; col <= fz::kMaxConsoleColumns; ++col) {
      const fz::Cell& cell = c.At(r, col);
      FZ_FUZZ_CHECK(cell.attribute == fz::kNormalAttribute);
      // Row H and everything beyond the screen stay blank.
      if (r >= c.rows || col > c.columns) FZ_FUZZ_CHECK(cell.byte == ' ');
    }
}

// Only where the terminal is the console's own size does it show every cell.
void CheckTerminal(const fz::Console& c, const fz::testing::FakeTerminal& t, bool utf8) {
  FZ_FUZZ_CHECK(t.unknown.empty());
  if (t.columns != c.columns || t.rows != c.rows) return;
  for (int r = 1; r <= c.rows; ++r)
    for (int col = 1; col <= c.columns; ++col)
      FZ_FUZZ_CHECK(t.cells[r - 1][col - 1] == fz::Glyph(c.At(r, col).byte, utf8));
}

// What one PrintText wrote to redirected standard output.
void CheckRedirected(const std::string& out, bool wholeText) {
  FZ_FUZZ_CHECK(out.find('\0') == std::string::npos);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n') FZ_FUZZ_CHECK(i > 0 && out[i - 1] == '\r');
  if (wholeText) FZ_FUZZ_CHECK(out.size() >= 2 && out.substr(out.size() - 2) == "\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Reader in(data, size);
  const std::uint8_t setup = in.Byte();
  const Geometry g = kGeometries[setup & 7];
  const bool redirected = setup & 8;
  const bool utf8 = setup & 16;
  const bool cursorOnLastRow = setup & 32;

  fz::testing::ConsoleRig rig(g.columns, g.rows, !redirected);
  rig.terminal.utf8 = utf8;
  if (cursorOnLastRow) {
    rig.terminal.MoveCursor(g.rows, 1 + in.Byte() % g.columns);
  }
  rig.Start();
  fz::Console& c = fz::TheConsole();
  CheckModel(c);

  // The whole screen is compared after the first operations and at the end.
  int ops = 0;
  while (!in.empty()) {
    const std::uint8_t op = in.Byte();
    ++ops;
    const fz::Console before = c;
    const std::size_t writes = rig.system.writes.size();
    switch (op % 6) {
      case 0:
      case 1:
      case 2: {
        // Texts up to 255 bytes mostly; a long one crosses the fit rule.
        std::size_t n = op & 0x80 ? (in.Byte() | in.Byte() << 8) % 1200 : in.Byte();
        fz::PrintText(fz::Text(in.Bytes(n)));
        break;
      }
      case 3:
        fz::WriteChar(in.Byte());
        break;
      case 4: {
        const std::int16_t mode = static_cast<std::int8_t>(in.Byte() % 8) - 2;
        if (mode >= -1 && mode <= 2) {
          fz::ClearScreen(mode);
          break;
        }
        // Refused before anything is cleared. The report's text would enter
        // the model; it is kept out here, so that only the refusal is seen.
        bool raised = false;
        fz::FollowReportWith(nullptr);
        try {
          fz::ClearScreen(mode);
        } catch (const fz::RunEnd& end) {
          raised = end.error == fz::RunError::IllegalFunctionCall;
        }
        fz::FollowReportWith(fz::ConsoleFollowText);
        FZ_FUZZ_CHECK(raised);
        FZ_FUZZ_CHECK(SameCells(c, before));
        FZ_FUZZ_CHECK(c.cursorRow == before.cursorRow && c.cursorColumn == before.cursorColumn);
        rig.system.writes.resize(writes);
        break;
      }
      case 5:
        if (redirected) break;
        // A child leaves the terminal's cursor anywhere on the screen.
        fz::ReleaseDisplay();
        rig.terminal.MoveCursor(1 + in.Byte() % g.rows, 1 + in.Byte() % g.columns);
        fz::ResumeDisplay();
        break;
    }
    CheckModel(c);
    if (redirected) {
      if (op % 6 != 4) FZ_FUZZ_CHECK(SameCells(c, before));
      std::string out;
      for (std::size_t i = writes; i < rig.system.writes.size(); ++i) out += rig.system.writes[i];
      CheckRedirected(out, op % 6 < 3);
      FZ_FUZZ_CHECK(c.outputColumn >= 1);
    } else {
      FZ_FUZZ_CHECK(rig.system.writes.size() == writes);
      if (ops <= 16 || in.empty()) CheckTerminal(c, rig.terminal, utf8);
    }
  }
  return 0;
}
