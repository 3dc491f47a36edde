// The usage path end to end: the program run as a child, with its output in
// a file and on real terminals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

const std::string& kUsage = kUsageText;

const std::vector<std::string> kUsageRows = {
    "USAGE: fenzulik.exe < filename.dir >",
    "",
    "** filename.dir is a file that lists the names of the files",
    std::string(fz::kUsage[3]),
};

bool DirectoryEmpty(const std::filesystem::path& dir) {
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

TEST(Usage, RedirectedOutputHoldsExactlyTheFourLines) {
  const std::vector<std::vector<std::string>> tails = {{}, {"   "}, {" ", "  "}};
  for (const auto& tail : tails) {
    TempDir dir;
    RunOptions options;
    options.directory = dir.path();
    // No terminal to draw on: nothing of the run may reach the one running the tests.
    options.replaceEnvironment = true;
    options.environment = {"LANG=C"};
    RunResult run = RunProgram(BuildPath("fenzulik"), tail, options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(DirectoryEmpty(dir.path())) << "no TEMP.DIR, nothing else";
  }
  EXPECT_EQ(kUsage.find("\r\n"), 37u);
}

struct TerminalRun {
  std::vector<std::string> screen;
  std::string cursorVisible, cursorX, cursorY, regionTop, regionBottom;
  std::optional<int> status;
};

// Fills the terminal with lines first, so that a missed clear shows.
TerminalRun RunOnTerminal(int columns, int rows, const std::string& fenzulik,
                          const std::filesystem::path& dir) {
  TmuxSession tmux(columns, rows, {"sh", "-c", "seq 1 200; " + fenzulik}, dir);
  TerminalRun run;
  if (!tmux.started()) return run;
  run.status = tmux.WaitForExit();
  // The pane may still be reading the last bytes when the program has ended.
  tmux.WaitUntil([&] { return tmux.Format("#{cursor_flag}") == "1"; });
  run.screen = tmux.Screen();
  run.cursorVisible = tmux.Format("#{cursor_flag}");
  run.cursorX = tmux.Format("#{cursor_x}");
  run.cursorY = tmux.Format("#{cursor_y}");
  run.regionTop = tmux.Format("#{scroll_region_upper}");
  run.regionBottom = tmux.Format("#{scroll_region_lower}");
  return run;
}

TEST(Usage, OnARealTerminalTheDisplayIsClearedAndGivenBack) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  struct Size {
    int columns, rows;
  } sizes[] = {{80, 25}, {80, 24}, {132, 43}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.columns << "x" << s.rows);
    TempDir dir;
    TerminalRun run = RunOnTerminal(s.columns, s.rows, "exec " + ShellQuote(BuildPath("fenzulik")),
                                    dir.path());
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.screen.size(), static_cast<std::size_t>(s.rows));
    for (int r = 0; r < s.rows; ++r)
      EXPECT_EQ(run.screen[r], r < 4 ? kUsageRows[r] : "") << "row " << r + 1;
    EXPECT_EQ(run.cursorVisible, "1");
    EXPECT_EQ(run.cursorY, "4");  // column 1 of the row under the text
    EXPECT_EQ(run.cursorX, "0");
    EXPECT_EQ(run.regionTop, "0");
    EXPECT_EQ(run.regionBottom, std::to_string(s.rows - 1));
    EXPECT_TRUE(DirectoryEmpty(dir.path()));
  }
}

TEST(Usage, OnARealTerminalWithOutputRedirectedTheDisplayIsStillCleared) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TempDir outDir;
  std::string out = (outDir / "out").string();
  TerminalRun run = RunOnTerminal(
      80, 25, "exec " + ShellQuote(BuildPath("fenzulik")) + " > " + ShellQuote(out), dir.path());
  ASSERT_EQ(run.status, 0);
  for (const auto& row : run.screen) EXPECT_EQ(row, "");
  EXPECT_EQ(ReadFileBytes(out), kUsage);
  EXPECT_EQ(run.cursorVisible, "1");
  EXPECT_EQ(run.regionBottom, "24");
}

}  // namespace
}  // namespace fz::testing
