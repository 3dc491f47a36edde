// The whole tool on a terminal of the test's own making (a pseudo-terminal
// whose other side the test holds), one that answers as some terminals do:
// with its device attributes to ENQ, and with another answer before the
// cursor report. What the program after the run reads must be only what
// the user typed.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

constexpr char kAttributes[] = "\x1b[?1;2c";

struct Answering {
  bool attributesToEnq = false;       // ENQ answered with the device attributes
  std::string beforeReport;           // sent just before each cursor report
};

struct Session {
  int exitStatus = -1;
  int cursorQueries = 0;
  int enqs = 0;
  std::string leftover;  // what the next program read from the terminal
};

// Runs the tool on list.txt in `dir` on a terminal that answers as told,
// then a program that reads whatever waits in the terminal's input.
Session RunAnswered(const TempDir& dir, const std::string& no87, const Answering& answering) {
  const std::string leftover = (dir / "leftover").string();
  std::string script = ShellQuote(BuildPath("fenzulik")) + " list.txt; s=$?; " +
                       "stty -icanon -echo min 0 time 5; cat > " + ShellQuote(leftover) + "; exit $s";
  std::vector<std::string> words = {"/bin/sh", "-c", script};
  std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  if (!no87.empty()) env.push_back("NO87=" + no87);
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string where = dir.path().string();

  Session session;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(where.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return session;

  auto answer = [&](const std::string& bytes) { (void)!write(master, bytes.data(), bytes.size()); };
  std::string seen;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the terminal's other side is closed: all have ended
    for (ssize_t i = 0; i < n; ++i) {
      seen += buf[i];
      if (buf[i] == '\x05') {
        ++session.enqs;
        if (answering.attributesToEnq) answer(kAttributes);
      }
      if (seen.size() >= 4 && seen.compare(seen.size() - 4, 4, "\x1b[6n") == 0) {
        ++session.cursorQueries;
        answer(answering.beforeReport + "\x1b[3;1R");
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  close(master);
  if (WIFEXITED(status)) session.exitStatus = WEXITSTATUS(status);
  session.leftover = ReadFileBytes(leftover);
  return session;
}

TEST(TerminalAnswers, NeitherReachTheNextProgramButTypedKeysDo) {
  struct Case {
    const char* name;
    std::string no87;
    Answering answering;
    std::string leftover;
  } cases[] = {
      {"ENQ in NO87, answered with the attributes", "ask\x05 again", {true, ""}, ""},
      {"the attributes before the cursor report", "", {false, kAttributes}, ""},
      {"a string answer before the cursor report", "", {false, "\x1b]11;rgb:0000/0000/0000\x1b\\"}, ""},
      {"a key typed while the report is awaited", "", {false, "k"}, "k"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    WriteFileBytes(dir / "list.txt", "a.dat\r\n");
    WriteFileBytes(dir / "a.dat", "A");
    Session s = RunAnswered(dir, k.no87, k.answering);
    EXPECT_EQ(s.exitStatus, 0);
    EXPECT_GE(s.cursorQueries, 1);
    EXPECT_EQ(s.enqs, 0) << "ENQ reached the terminal";
    EXPECT_EQ(s.leftover, k.leftover);
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));
  }
}

}  // namespace
}  // namespace fz::testing
