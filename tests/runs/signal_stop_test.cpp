// Stop signals during a run on a real terminal: the run ends in order, the
// terminal comes back whole, and the exit status names the signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

struct StopCase {
  const char* name;
  int signal;
  bool byKey;  // Ctrl-C typed on the terminal, else sent to the process
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

pid_t WaitForPid(const std::filesystem::path& file) {
  for (int i = 0; i < 2000; ++i) {
    std::string text = ReadFileBytes(file);
    if (!text.empty()) return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

class StopSignals : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignals, EndTheRunInOrderWithTheTerminalGivenBack) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const StopCase& c = GetParam();
  TempDir dir;
  // Job control puts the run in a process group of its own, as an
  // interactive shell would, so Ctrl-C reaches it and not the shells around.
  TmuxSession tmux(80, 25,
                   {"bash", "-c", "set -m; " + ShellQuote(BuildPath("fz_probe")) + " stop; exit $?"},
                   dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("RUNNING"));
  pid_t pid = WaitForPid(dir / "pid");
  ASSERT_GT(pid, 0);

  if (c.byKey) {
    tmux.SendKeys("C-c", false);
  } else {
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  EXPECT_EQ(tmux.WaitForExit(), 128 + c.signal);
  // The close-down ran (both of its passes), so the process was not simply killed.
  EXPECT_EQ(ReadFileBytes(dir / "closed"), "closed\nclosed\n");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.Format("#{scroll_region_upper},#{scroll_region_lower}"), "0,24");
  for (const auto& row : tmux.Screen()) {
    EXPECT_EQ(row.find("FENZULIK"), std::string::npos) << row;
    EXPECT_EQ(row.find("Hit any key"), std::string::npos) << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals,
                         ::testing::Values(StopCase{"ctrl_c", SIGINT, true},
                                           StopCase{"sigterm", SIGTERM, false},
                                           StopCase{"sighup", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while the key prompt waits ends the wait; the status stays the
// reported error's.
TEST(StopSignals, EndTheKeyPromptsWait) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession tmux(80, 25, {BuildPath("fz_probe"), "error-on-go", "53"}, dir.path());
  ASSERT_TRUE(tmux.started());
  pid_t pid = WaitForPid(dir / "pid");
  ASSERT_GT(pid, 0);
  WriteFileBytes(dir / "go", "");
  ASSERT_TRUE(tmux.WaitForText("Hit any key to return to system"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(tmux.WaitForExit(), 53);
}

// A list file that is the terminal itself waits for lines typed there; a
// stop ends that wait in order, and the terminal comes back whole.
TEST(StopSignals, EndARunWaitingForItsListOnTheTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession tmux(80, 25,
                   {"sh", "-c", "echo $$ > pid; exec " + ShellQuote(BuildPath("fenzulik")) + " /dev/tty"},
                   dir.path());
  ASSERT_TRUE(tmux.started());
  pid_t pid = WaitForPid(dir / "pid");
  ASSERT_GT(pid, 0);
  // The work list's first line is written just before the list is opened.
  ASSERT_TRUE(tmux.WaitUntil([&] { return ReadFileBytes(dir / "TEMP.DIR") == "\r\n"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // A bound for a run that would otherwise wait for ever, not a measure.
  EXPECT_EQ(tmux.WaitForExit(std::chrono::seconds(5)), 128 + SIGTERM);
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
}

}  // namespace
}  // namespace fz::testing
