// A run that dies at any file call, with no clean-up at all, and a real rerun
// after it: no file's content is ever lost.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_system.h"
#include "tests/support/platform_scope.h"
#include "tests/support/run_program.h"
#include "tests/support/tree_snapshot.h"
#include "tool/tool.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRanToTheEnd = 3;

const std::map<std::string, std::string>& Originals() {
  static const std::map<std::string, std::string> files = [] {
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 97);
    return std::map<std::string, std::string>{{"a.dat", "alpha\r\n"}, {"b.dat", big}, {"c.dat", ""}};
  }();
  return files;
}

// In a child process: the whole job in `dir`, ended by _exit at file call
// `crashAt` (counting from 1) as a kill would end it.
int RunUntilCall(const fs::path& dir, int crashAt, bool exchangeRefused) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    FakeSystem system;
    system.stdoutTerminal = false;
    system.stdinTerminal = false;
    QuietTerminal terminal;
    terminal.present = false;
    FakeFiles files;
    int calls = 0;
    files.beforeCall = [&](FileCall) {
      if (++calls == crashAt) _exit(0);
    };
    if (exchangeRefused) files.Fail(FileCall::Exchange).On("/TEMP.TMP").Always().With(FileFailure::NotSupported);
    PlatformScope scope(Platform{&system, &terminal, &files, LinuxProcesses()});
    ConsoleStart();
    ConsoleSettleRedirection();
    ListFileName = "L";
    try {
      BuildWorkList();
      WalkWorkList();
    } catch (const RunEnd&) {
    }
    _exit(kRanToTheEnd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TagCrash, ARunEndedAtAnyFileCallAndRunAgainLosesNothing) {
  for (bool exchangeRefused : {false, true}) {
    SCOPED_TRACE(exchangeRefused ? "names replaced, not exchanged" : "names exchanged");
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      TempDir dir;
      for (const auto& [name, content] : Originals()) WriteFileBytes(dir / name, content);
      WriteFileBytes(dir / "L", "*.dat\r\n");
      int end = RunUntilCall(dir.path(), k, exchangeRefused);
      ASSERT_TRUE(end == 0 || end == kRanToTheEnd) << end;

      RunOptions options;
      options.directory = dir.path();
      RunResult rerun = RunProgram(BuildPath("fenzulik"), {"L"}, options);
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.out;

      std::map<std::string, std::string> tree = SnapshotTree(dir.path());
      for (const auto& [name, content] : Originals()) {
        ASSERT_TRUE(tree.count(name)) << name << " is missing";
        const std::string& now = tree[name];
        EXPECT_TRUE(now == "file:%AO" + content || now == "file:%AO%AO" + content)
            << name << " holds " << now.substr(0, 16);
        tree.erase(name);
      }
      tree.erase("L");
      tree.erase("TEMP.DIR");
      tree.erase("TEMP.TMP");
      EXPECT_TRUE(tree.empty()) << tree.begin()->first;
      if (end == kRanToTheEnd) break;  // k is past the last call of the run
    }
  }
}

}  // namespace
}  // namespace fz::testing
