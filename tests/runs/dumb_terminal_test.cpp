// The whole tool on a real terminal that takes no control sequences (TERM
// "dumb" or unset, as in an editor's shell buffer): plain lines, no escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

const std::string& kUsage = kUsageText;

// Lines as the terminal shows them: the interpreter's own messages end in
// CR LF, which the terminal's output processing turns into CR CR LF.
std::vector<std::string> Lines(const std::string& raw) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = raw.find('\n', start)) != std::string::npos) {
    std::string line = raw.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(DumbTerminal, GetsTheUsageTextAndTheWorkListAsPlainLines) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const std::vector<std::string> terms[] = {{"env", "TERM=dumb"}, {"env", "-u", "TERM"}};
  for (const auto& term : terms) {
    SCOPED_TRACE(term.back());
    TempDir dir;
    TempDir side;
    WriteFileBytes(dir / "list.txt", "*.dat\r\n");
    WriteFileBytes(dir / "a.dat", "A");
    WriteFileBytes(dir / "b.dat", "B");
    std::string fenzulik;
    for (const auto& w : term) fenzulik += ShellQuote(w) + " ";
    fenzulik += ShellQuote(BuildPath("fenzulik"));
    // The output is caught from the first byte on: the runs wait until then.
    std::string script = "until [ -e " + ShellQuote((side / "go").string()) +
                         " ]; do sleep 0.02; done; " + fenzulik + " && " + fenzulik +
                         " list.txt && echo ENDED";
    TmuxSession tmux(80, 25, {"sh", "-c", script}, dir.path());
    ASSERT_TRUE(tmux.started());
    std::string rawFile = (side / "raw").string();
    tmux.PipeOutputTo(rawFile);
    WriteFileBytes(side / "go", "");
    ASSERT_EQ(tmux.WaitForExit(), 0);
    ASSERT_TRUE(tmux.WaitUntil(
        [&] { return ReadFileBytes(rawFile).find("ENDED\r\n") != std::string::npos; }));

    std::string raw = ReadFileBytes(rawFile);
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << "no control sequence: " << raw;
    ASSERT_EQ(raw.rfind(kUsage, 0), 0u) << raw;
    // The work list's lines; the interpreter's message for the first delete
    // stands between the names.
    std::vector<std::string> lines = Lines(raw.substr(kUsage.size()));
    EXPECT_EQ(lines, (std::vector<std::string>{"", "a.dat", "File not found", "b.dat", "ENDED"}));

    std::vector<std::string> screen = tmux.Screen();
    ASSERT_GE(screen.size(), 9u);
    EXPECT_EQ(screen[0], "USAGE: fenzulik.exe < filename.dir >");
    EXPECT_EQ(screen[3], fz::kUsage[3]);
    EXPECT_EQ(screen[5], "a.dat");
    EXPECT_EQ(screen[7], "b.dat");
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));
    EXPECT_EQ(ReadFileBytes(dir / "b.dat"), Tagged("B"));
  }
}

}  // namespace
}  // namespace fz::testing
