// The real terminal layer on a real terminal: this test binary runs itself
// inside tmux, where the probe below drives the Linux layer directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

constexpr const char* kProbeOut = "FZ_TERMINAL_PROBE_OUT";

// Only does something inside the terminal that the next test opens.
TEST(LinuxTerminalProbe, ReportsAndLeavesTheTerminalInDisorder) {
  const char* out = std::getenv(kProbeOut);
  if (out == nullptr) GTEST_SKIP() << "runs inside a terminal of its own";
  Terminal* t = LinuxTerminal();
  std::ofstream report(out);
  TerminalSize size = t->Size();
  report << "present=" << t->Present() << " utf8=" << t->Utf8() << " size=" << size.columns << "x"
         << size.rows;
  t->Write("\x1b[2J\x1b[5;7H");
  auto at = t->QueryCursor(5000);
  report << " cursor=" << (at ? std::to_string(at->row) + ";" + std::to_string(at->column) : "none");
  t->Write("\x1b[9;12H");
  t->SetCursorVisible(false);
  t->Write("\x1b[3;10r\x1b[9;12H");
  t->EmergencyRestore();  // as a fatal-signal handler would
  report << "\n";
}

TEST(LinuxTerminal, SizeCursorReportAndEmergencyGiveBackOnARealTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string out = (dir / "probe").string();
  TmuxSession tmux(100, 30,
                   {BuildPath("fenzulik_slow_tests"), "--gtest_filter=LinuxTerminalProbe.*"},
                   dir.path(), {std::string(kProbeOut) + "=" + out});
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(ReadFileBytes(out), "present=1 utf8=1 size=100x30 cursor=5;7\n");
  tmux.WaitUntil([&] { return tmux.Format("#{cursor_flag}") == "1"; });
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.Format("#{scroll_region_upper} #{scroll_region_lower}"), "0 29");
}

}  // namespace
}  // namespace fz::testing
