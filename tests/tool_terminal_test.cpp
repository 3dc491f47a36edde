// The whole tool on a real terminal.
#include <gtest/gtest.h>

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
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), "%AOA");
  EXPECT_EQ(ReadFileBytes(dir / "b.dat"), "%AOB");
}

}  // namespace
}  // namespace fz::testing
