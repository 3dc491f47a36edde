#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/console.h"
#include "runtime/shell.h"
#include "runtime/startup.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// The program that the terminal tests watch: three lines, the command from
// FZ_TMUX_COMMAND, one more line. It is this test binary, started with a
// filter that runs only the driver.
void DriverProgram() {
  ClearScreen();
  PrintText("one");
  PrintText("two");
  PrintText("three");
  const char* command = std::getenv("FZ_TMUX_COMMAND");
  RunShellCommand(Text(command ? command : ""));
  PrintText("after");
  EndProgram();
}

TEST(ShellTmuxDriver, DISABLED_Run) { StartUp(DriverProgram); }

std::vector<std::string> DriverCommand() {
  return {BuildPath("fenzulik_slow_tests"), "--gtest_filter=ShellTmuxDriver.DISABLED_Run",
          "--gtest_also_run_disabled_tests"};
}

int RowOf(const std::vector<std::string>& screen, const std::string& text) {
  for (std::size_t i = 0; i < screen.size(); ++i)
    if (screen[i] == text) return static_cast<int>(i) + 1;
  return 0;
}

TEST(ShellTerminal, InterpreterMessageStaysAndTheNextLineFollowsIt) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession tmux(80, 25, DriverCommand(), dir.path(), {"FZ_TMUX_COMMAND=DEL MISSING.TXT"});
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 0);
  ASSERT_TRUE(tmux.WaitForText("after"));
  std::vector<std::string> screen = tmux.Screen();
  int three = RowOf(screen, "three");
  ASSERT_GT(three, 0);
  EXPECT_EQ(RowOf(screen, "File not found"), three + 1);
  EXPECT_EQ(RowOf(screen, "after"), three + 2);
}

TEST(ShellTerminal, ChildLeavingTheCursorOnTheLastRowScrollsOnce) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TempDir tools;
  fs::path child = tools / "child";
  fs::path go = tools / "go";
  // Puts the cursor on row 25, then waits for the test to have seen the screen.
  WriteFileBytes(child,
                 "#!/bin/sh\nprintf '\\033[25;1H'\n"
                 "i=0; while [ ! -e \"$FZ_TMUX_GO\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n");
  fs::permissions(child, fs::perms::owner_all);
  TmuxSession tmux(80, 25, DriverCommand(), dir.path(),
                   {"COMSPEC=" + child.string(), "FZ_TMUX_GO=" + go.string(),
                    "FZ_TMUX_COMMAND=DEL X"});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("three"));
  int threeBefore = RowOf(tmux.Screen(), "three");
  ASSERT_GT(threeBefore, 2);
  WriteFileBytes(go, "");
  ASSERT_EQ(tmux.WaitForExit(), 0);
  ASSERT_TRUE(tmux.WaitForText("after"));
  std::vector<std::string> screen = tmux.Screen();
  ASSERT_EQ(screen.size(), 25u);
  // "after" went to row H - 1, column 1, once the window had scrolled; its own
  // line end on the window bottom then scrolled it up to row H - 2.
  EXPECT_EQ(screen[22], "after");
  EXPECT_EQ(screen[23], "");
  EXPECT_EQ(screen[24], "");
  EXPECT_EQ(RowOf(screen, "three"), threeBefore - 2);
}

}  // namespace
}  // namespace fz::testing
