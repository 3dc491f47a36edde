// The whole tool on a real terminal at the edges a person meets: a key that
// sends more than one byte at the key prompt, a stop at the prompt, a window
// with fewer rows than the screen, and output piped to a program that writes
// to the same terminal.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

const char kPrompt[] = "Hit any key to return to system";

struct KeyCase {
  const char* name;
  enum { Bytes, Paste } how;
  const char* sent;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyPromptKeys : public ::testing::TestWithParam<KeyCase> {};

// The key ends the prompt; the rest of what the terminal sent with it must
// not reach the shell's next command line.
TEST_P(KeyPromptKeys, NothingSentWithTheKeyReachesTheNextProgram) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const KeyCase& c = GetParam();
  TempDir dir;
  std::string script = ShellQuote(BuildPath("fenzulik")) +
                       " missing.lst; s=$?; : > done; read line; printf '%s\\n' \"$line\" > got; exit $s";
  TmuxSession tmux(80, 25, {"sh", "-c", script}, dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kPrompt));
  ASSERT_TRUE(tmux.WaitForKeyWait());
  if (c.how == KeyCase::Bytes)
    tmux.SendBytes(c.sent);
  else
    tmux.Paste(c.sent);
  ASSERT_TRUE(tmux.WaitUntil([&] { return fs::exists(dir / "done"); }));
  tmux.SendKeys("next");
  tmux.SendKeys("Enter", false);
  EXPECT_EQ(tmux.WaitForExit(), 53);
  EXPECT_EQ(ReadFileBytes(dir / "got"), "next\n");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPromptKeys,
    ::testing::Values(KeyCase{"arrow", KeyCase::Bytes, "\x1b[A"},
                      KeyCase{"application_arrow", KeyCase::Bytes, "\x1bOB"},
                      KeyCase{"function_key", KeyCase::Bytes, "\x1b[15~"},
                      KeyCase{"bracketed_paste", KeyCase::Bytes, "\x1b[200~pasted words\x1b[201~"},
                      KeyCase{"paste_with_a_line_end", KeyCase::Paste, "pasted words\rtouch ran\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop sent while the prompt waits gives the shell its terminal; after
// `fg` the screen is back as it was, prompt included, and a key ends the run
// with the shell's next line below the prompt.
TEST(ToolSuspend, AStopAtTheKeyPromptDrawsThePromptAgainOnResume) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string script = "set -m; " + ShellQuote(BuildPath("fenzulik")) +
                       " missing.lst; echo \"SHELL: stopped $?\"; read x; fg; s=$?; "
                       "echo \"SHELL: ended $s\"; exit $s";
  TmuxSession tmux(80, 25, {"bash", "-c", script}, dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kPrompt));
  ASSERT_TRUE(tmux.WaitForKeyWait());
  const std::vector<std::string> before = tmux.Screen();

  pid_t tool = ToolIn(dir.path());
  ASSERT_GT(tool, 0);
  ASSERT_EQ(kill(tool, SIGTSTP), 0);
  ASSERT_TRUE(tmux.WaitForText("SHELL: stopped 148"));
  EXPECT_EQ(tmux.Format("#{cursor_flag} #{scroll_region_lower}"), "1 24");

  tmux.SendKeys("Enter", false);  // the script's `fg`
  EXPECT_TRUE(tmux.WaitUntil([&] { return tmux.Screen() == before; }))
      << ::testing::PrintToString(tmux.Screen());
  ASSERT_TRUE(tmux.WaitForKeyWait());
  tmux.SendKeys("x");
  ASSERT_EQ(tmux.WaitForExit(), 53);
  ASSERT_TRUE(tmux.WaitForText("SHELL: ended 53"));
  std::vector<std::string> screen = tmux.Screen();
  ASSERT_EQ(screen.size(), 25u);
  std::size_t prompt = 0;
  while (prompt < screen.size() && screen[prompt] != kPrompt) ++prompt;
  ASSERT_LT(prompt + 1, screen.size()) << ::testing::PrintToString(screen);
  for (std::size_t row = 0; row <= prompt; ++row) EXPECT_EQ(screen[row], before[row]) << "row " << row + 1;
  EXPECT_EQ(screen[prompt + 1], "SHELL: ended 53");
  for (std::size_t row = prompt + 2; row < screen.size(); ++row) EXPECT_EQ(screen[row], "") << "row " << row + 1;
}

std::string Name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.dat", i);
  return name;
}

// Fewer rows than the screen model: the window shows the model's bottom
// rows, so the last names stay in view, and the shell's next line starts on
// a fresh row below them.
TEST(ToolTerminal, AShortWindowShowsTheLastNamesAndTheShellBelowThem) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  constexpr int kFiles = 300;
  struct Case {
    int columns, rows;
  } cases[] = {{80, 20}, {80, 24}, {60, 18}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.columns << "x" << k.rows);
    TempDir dir;
    for (int i = 0; i < kFiles; ++i) WriteFileBytes(dir / Name(i), "x");
    WriteFileBytes(dir / "list.txt", "*.dat\r\n");
    std::string script = ShellQuote(BuildPath("fenzulik")) + " list.txt; s=$?; echo \"rc=$s\"; exit $s";
    TmuxSession tmux(k.columns, k.rows, {"sh", "-c", script}, dir.path());
    ASSERT_TRUE(tmux.started());
    ASSERT_EQ(tmux.WaitForExit(), 0);
    ASSERT_TRUE(tmux.WaitForText("rc=0"));
    std::vector<std::string> screen = tmux.Screen();
    ASSERT_EQ(screen.size(), std::size_t(k.rows));
    // The model's rows 6 to 25 of 25 on a 20-row window: its names end on
    // its row 23, so on the window's third row from the bottom.
    const int last = k.rows - 2;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(screen[last - 4 + i], Name(kFiles - 4 + i)) << "row " << last - 3 + i;
    EXPECT_EQ(screen[last], "rc=0");
    EXPECT_EQ(screen[last + 1], "");
    EXPECT_EQ(tmux.Format("#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}"),
              "1 0 " + std::to_string(k.rows - 1));
    EXPECT_EQ(ReadFileBytes(dir / Name(kFiles - 1)), Tagged("x"));
  }
}

// Standard output piped to `cat` on the same terminal: the names come by
// way of cat and the interpreter's message straight from the run, and they
// stand in the order they came, as on the terminal alone.
TEST(ToolTerminal, OutputPipedToCatShowsEveryLineInOrder) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFileBytes(dir / "job.lst", "report.TXT\r\nnotes.txt\r\ndata.bin\r\n");
  for (const char* name : {"report.TXT", "notes.txt", "data.bin"}) WriteFileBytes(dir / name, "x");
  std::string script =
      ShellQuote(BuildPath("fenzulik")) + " job.lst | cat; s=$?; echo \"rc=$s\"; exit $s";
  TmuxSession tmux(80, 25, {"sh", "-c", script}, dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 0);
  ASSERT_TRUE(tmux.WaitForText("rc=0"));
  std::vector<std::string> screen = tmux.Screen();
  ASSERT_EQ(screen.size(), 25u);
  const std::vector<std::string> shown = {"", "report.TXT", "File not found", "notes.txt", "data.bin", "rc=0"};
  for (std::size_t row = 0; row < screen.size(); ++row)
    EXPECT_EQ(screen[row], row < shown.size() ? shown[row] : "") << "row " << row + 1;
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  EXPECT_EQ(ReadFileBytes(dir / "notes.txt"), Tagged("x"));
}

}  // namespace
}  // namespace fz::testing
