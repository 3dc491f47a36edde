// A run that dies at any file call, with no clean-up at all, and a real rerun
// after it: no file's content is ever lost. And for a power loss on a file
// system without a journal: no former content is freed before the directory
// flush that makes its exchange durable.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_system.h"
#include "tests/support/fixtures.h"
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
// How the walk takes the files: as the file system here lets it, or copies
// built ahead in batches of two (several batches), or batches whose unnamed
// copies the file system refuses.
enum class Ahead { AsHere, BatchesOfTwo, UnnamedRefused };

void TakeFilesSo(Ahead ahead, FakeFiles& files) {
  if (ahead == Ahead::AsHere) return;
  files.linksInOrder = true;
  BatchFilesAtMost = 2;
  if (ahead == Ahead::UnnamedRefused)
    files.Fail(FileCall::CreateUnnamed).On("/TEMP.TMP").Always().With(FileFailure::NotSupported);
}

const char* Named(Ahead ahead) {
  return ahead == Ahead::AsHere ? "as here" : ahead == Ahead::BatchesOfTwo ? "batches of two" : "no unnamed files";
}

// The job of list file L in the current directory, on this file layer, with
// no terminal; false when it ended in any other way than running through.
bool RunJobOn(FakeFiles& files) {
  FakeSystem system;
  system.stdoutTerminal = false;
  system.stdinTerminal = false;
  QuietTerminal terminal;
  terminal.present = false;
  PlatformScope scope(Platform{&system, &terminal, &files, LinuxProcesses()});
  ConsoleStart();
  ConsoleSettleRedirection();
  ListFileName = "L";
  try {
    BuildWorkList();
    WalkWorkList();
  } catch (const RunEnd&) {
    return false;
  }
  return true;
}

int RunUntilCall(const fs::path& dir, int crashAt, bool exchangeRefused, Ahead ahead) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    FakeFiles files;
    int calls = 0;
    files.beforeCall = [&](FileCall) {
      if (++calls == crashAt) _exit(0);
    };
    if (exchangeRefused) files.Fail(FileCall::Exchange).On("/TEMP.TMP").Always().With(FileFailure::NotSupported);
    TakeFilesSo(ahead, files);
    RunJobOn(files);
    _exit(kRanToTheEnd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TagCrash, ARunEndedAtAnyFileCallAndRunAgainLosesNothing) {
  for (Ahead ahead : {Ahead::AsHere, Ahead::BatchesOfTwo, Ahead::UnnamedRefused})
  for (bool exchangeRefused : {false, true}) {
    SCOPED_TRACE(Named(ahead));
    SCOPED_TRACE(exchangeRefused ? "names replaced, not exchanged" : "names exchanged");
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      TempDir dir;
      for (const auto& [name, content] : Originals()) WriteFileBytes(dir / name, content);
      WriteFileBytes(dir / "L", "*.dat\r\n");
      int end = RunUntilCall(dir.path(), k, exchangeRefused, ahead);
      ASSERT_TRUE(end == 0 || end == kRanToTheEnd) << end;

      RunOptions options;
      options.directory = dir.path();
      RunResult rerun = RunProgram(BuildPath("fenzulik"), {"L"}, options);
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.out;

      std::map<std::string, std::string> tree = SnapshotTree(dir.path());
      for (const auto& [name, content] : Originals()) {
        ASSERT_TRUE(tree.count(name)) << name << " is missing";
        const std::string& now = tree[name];
        EXPECT_TRUE(now == "file:" + Tagged(content) || now == "file:" + Tagged(Tagged(content)))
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

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const fs::path& path, bool followLinks = false) {
  struct stat st;
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Every file that was TEMP.TMP at some call of the run; at each call, the
// ones under no name any more are still open in this process unless a
// directory flush came after they were seen there. A file freed otherwise
// could have its blocks reused while the name on disk still points at it.
struct FreeWatch {
  fs::path dir;
  std::set<FileId> seen, flushed;
  std::string fault;

  std::set<FileId> Named() const {
    std::set<FileId> ids;
    for (const auto& entry : fs::directory_iterator(dir))
      if (auto id = IdOf(entry.path())) ids.insert(*id);
    return ids;
  }
  std::set<FileId> Open() const {
    std::set<FileId> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      if (auto id = IdOf(entry.path(), true)) ids.insert(*id);
    return ids;
  }
  void Look(FileCall call) {
    if (auto id = IdOf(dir / "TEMP.TMP")) seen.insert(*id);
    if (call == FileCall::SyncDirectory) flushed = seen;
    std::set<FileId> named = Named(), open = Open();
    for (const FileId& id : seen)
      if (!flushed.count(id) && !named.count(id) && !open.count(id) && fault.empty())
        fault = "inode " + std::to_string(id.second) + " freed before a flush";
  }
  // After the run: none is kept open any more.
  void End() {
    std::set<FileId> named = Named();
    for (const FileId& id : Open())
      if (seen.count(id) && !named.count(id) && fault.empty()) fault = "inode " + std::to_string(id.second) + " still open";
  }
};

TEST(TagCrash, NoFormerContentIsFreedBeforeTheFlushThatMakesItsExchangeDurable) {
  // The handles left to open: plenty, few (a flush after every file or two),
  // none to spare.
  for (Ahead ahead : {Ahead::AsHere, Ahead::BatchesOfTwo})
  for (std::optional<int> spare : {std::optional<int>(), std::optional<int>(17), std::optional<int>(0)}) {
    for (bool exchangeRefused : {false, true}) {
      SCOPED_TRACE(Named(ahead));
      SCOPED_TRACE(spare ? std::to_string(*spare) + " handles to spare" : "handles as the system has them");
      SCOPED_TRACE(exchangeRefused ? "names replaced, not exchanged" : "names exchanged");
      TempDir dir;
      for (const auto& [name, content] : Originals()) WriteFileBytes(dir / name, content);
      WriteFileBytes(dir / "d.dat", "delta");
      WriteFileBytes(dir / "L", "*.dat\r\n");
      pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(2);
        FakeFiles files;
        files.spareHandles = spare;
        FreeWatch watch;
        watch.dir = dir.path();
        files.beforeCall = [&](FileCall call) { watch.Look(call); };
        if (exchangeRefused) files.Fail(FileCall::Exchange).On("/TEMP.TMP").Always().With(FileFailure::NotSupported);
        TakeFilesSo(ahead, files);
        // Too few handles to spare for any batch, or names replaced rather
        // than exchanged: each file on its own.
        const bool batched = ahead == Ahead::BatchesOfTwo && !spare && !exchangeRefused;
        if (!RunJobOn(files)) _exit(3);
        files.beforeCall = nullptr;
        watch.End();
        std::ofstream(dir / "fault") << watch.fault;
        // Four files, the first on its own until an exchange is seen to work,
        // the other three in batches of two: both flushes once a batch.
        if (batched) _exit(files.Count(FileCall::SyncFileSystem) == 2 && files.Count(FileCall::SyncDirectory) == 2 ? 0 : 5);
        if (exchangeRefused && files.Count(FileCall::SyncFileSystem) != 0) _exit(6);
        _exit(!spare && files.Count(FileCall::SyncDirectory) != 1 ? 4 : 0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      // Plenty of handles: one flush at the end, however many files.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(ReadFileBytes(dir / "fault"), "");
      fs::remove(dir / "fault");
      for (const auto& [name, content] : Originals()) EXPECT_EQ(ReadFileBytes(dir / name), Tagged(content)) << name;
      EXPECT_EQ(ReadFileBytes(dir / "TEMP.TMP"), "delta");
    }
  }
}

}  // namespace
}  // namespace fz::testing
