#include <gtest/gtest.h>

#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

TEST(TmuxSupport, RunsAProgramOnARealTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession tmux(80, 25, {BuildPath("fenzulik")}, dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_TRUE(tmux.WaitForText("USAGE: fenzulik.exe"));
}

}  // namespace
}  // namespace fz::testing
