// The whole tool on a real terminal.
#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

TEST(ToolTerminal, ShowsTheWorkListBelowAClearedScreen) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFileBytes(dir / "list.txt", "*.dat\r\n");
  WriteFileBytes(dir / "a.dat", "A");
  WriteFileBytes(dir / "b.dat", "B");
  TmuxSession tmux(80, 25, {"sh", "-c", "echo leftover text; exec " + BuildPath("fenzulik") + " list.txt"},
                   dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 0);
  std::vector<std::string> screen = tmux.Screen();
  ASSERT_GE(screen.size(), 25u);
  EXPECT_EQ(screen[0], "");
  EXPECT_EQ(screen[1], "a.dat");
  // The first delete finds no holding file; the interpreter's message stands between the names.
  EXPECT_EQ(screen[2], "File not found");
  EXPECT_EQ(screen[3], "b.dat");
  for (std::size_t row = 4; row < screen.size(); ++row) EXPECT_EQ(screen[row], "") << "row " << row + 1;
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));
  EXPECT_EQ(ReadFileBytes(dir / "b.dat"), Tagged("B"));
}

// What the user types while the tool runs belongs to whatever reads the
// terminal next; asking the terminal where its cursor is must not eat it.
TEST(ToolTerminal, KeysTypedAheadReachTheNextProgram) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFileBytes(dir / "list.txt", "a.dat\r\n");
  WriteFileBytes(dir / "a.dat", "A");
  std::string script = "until [ -e go ]; do sleep 0.02; done; " + BuildPath("fenzulik") +
                       " list.txt; : > done; read line; echo \"$line\" > got";
  TmuxSession tmux(80, 25, {"sh", "-c", script}, dir.path());
  ASSERT_TRUE(tmux.started());
  tmux.SendKeys("typed ahead");
  tmux.SendKeys("Enter", false);
  // The terminal's own echo shows that the keys wait in its input queue.
  ASSERT_TRUE(tmux.WaitForText("typed ahead"));
  WriteFileBytes(dir / "go", "");
  ASSERT_TRUE(tmux.WaitUntil([&] { return std::filesystem::exists(dir / "done"); }));
  // A second line, so that a lost first one shows as the wrong line read.
  tmux.SendKeys("second");
  tmux.SendKeys("Enter", false);
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(ReadFileBytes(dir / "got"), "typed ahead\n");
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));
}

}  // namespace
}  // namespace fz::testing
