// The key prompt on a real terminal: when it waits, and what ends the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

const char kPrompt[] = "Hit any key to return to system";
const char kReportText[] = "File not found in module FENZULIK at address [0-9A-F]{4}:[0-9A-F]{4}";
const std::regex kReportLine(kReportText);

bool ScreenHas(TmuxSession& tmux, const std::string& text) {
  for (const auto& row : tmux.Screen())
    if (row.find(text) != std::string::npos) return true;
  return false;
}

struct KeyCase {
  const char* name;
  const char* key;
  bool literal;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyPromptOnTerminal : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyPromptOnTerminal, DiscardsTypeAheadAndWaitsForOneKey) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession tmux(80, 25, {BuildPath("fz_probe"), "error-on-go", "53"}, dir.path());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("READY"));

  // Typed ahead, and seen by the terminal, before the error comes.
  tmux.SendKeys("xyz");
  tmux.SendKeys("Enter", false);
  ASSERT_TRUE(tmux.WaitForText("xyz"));
  WriteFileBytes(dir / "go", "");

  ASSERT_TRUE(tmux.WaitForText(kPrompt));
  std::vector<std::string> rows = tmux.Screen();
  std::size_t at = 0;
  while (at < rows.size() && rows[at].find(kPrompt) == std::string::npos) ++at;
  ASSERT_GE(at, 2u);
  EXPECT_TRUE(std::regex_match(rows[at - 2], kReportLine)) << rows[at - 2];
  EXPECT_EQ(rows[at - 1], "");
  EXPECT_EQ(rows[at], kPrompt);

  // Well past the prompt's pause, the keys typed ahead have not ended it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(tmux.ExitStatus().has_value());

  tmux.SendKeys(GetParam().key, GetParam().literal);
  EXPECT_EQ(tmux.WaitForExit(), 53);
}

// Any key will do, the break combination included.
INSTANTIATE_TEST_SUITE_P(ExitKeyPrompt, KeyPromptOnTerminal,
                         ::testing::Values(KeyCase{"letter", "q", true},
                                           KeyCase{"ctrl_c", "C-c", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoWaitCase {
  const char* name;
  std::string command;  // for sh, in the run's directory
  int status;
  bool reportOnScreen;
  bool reportInFile = false;  // out.txt holds the report and nothing else
};

void PrintTo(const NoWaitCase& c, std::ostream* os) { *os << c.name; }

class NoKeyPrompt : public ::testing::TestWithParam<NoWaitCase> {};

TEST_P(NoKeyPrompt, EndsWithoutWaiting) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const NoWaitCase& c = GetParam();
  TempDir dir;
  TmuxSession tmux(80, 25, {"sh", "-c", c.command}, dir.path());
  ASSERT_TRUE(tmux.started());
  EXPECT_EQ(tmux.WaitForExit(), c.status);
  EXPECT_FALSE(ScreenHas(tmux, kPrompt));
  EXPECT_EQ(ScreenHas(tmux, "File not found in module FENZULIK"), c.reportOnScreen);
  if (c.reportInFile) {
    std::string out = ReadFileBytes(dir / "out.txt");
    EXPECT_TRUE(std::regex_match(out, std::regex("\r\n" + std::string(kReportText) + "\r\n"))) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ExitKeyPrompt, NoKeyPrompt,
    ::testing::Values(
        NoWaitCase{"orderly_end", ShellQuote(BuildPath("fz_probe")) + " end", 0, false},
        NoWaitCase{"standard_output_to_a_file",
                   ShellQuote(BuildPath("fz_probe")) + " error 53 > out.txt", 53, false, true},
        NoWaitCase{"standard_input_redirected",
                   ShellQuote(BuildPath("fz_probe")) + " error 53 < /dev/null", 53, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fz::testing
