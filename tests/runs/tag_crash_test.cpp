// A run that dies at any file call, with no clean-up at all, and a real rerun
// after it: every file ends tagged exactly once, its content whole. And for a
// power loss on a file system without a journal: no former content loses its
// last name or is freed before the directory flush that makes its exchange
// durable.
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
// How the walk takes the files: all in one batch, or in batches of two
// (several batches), or in batches on a file system that keeps one name a
// file (no second name for a former content).
enum class Ahead { OneBatch, BatchesOfTwo, OneNameAFile };

void TakeFilesSo(Ahead ahead, FakeFiles& files) {
  BatchFilesAtMost = ahead == Ahead::OneBatch ? 256 : 2;
  if (ahead != Ahead::OneNameAFile) return;
  // A former content given a second name: from the holding name, or from
  // the listed name where the exchange is refused.
  for (const char* from : {"/TEMP.TMP", ".dat"})
    files.Fail(FileCall::LinkName).On(from).Always().With(FileFailure::NotSupported);
}

const char* Named(Ahead ahead) {
  return ahead == Ahead::OneBatch ? "one batch" : ahead == Ahead::BatchesOfTwo ? "batches of two" : "one name a file";
}

// How many tags a file's bytes carry in front of `content`; -1 for anything
// else.
int TagsOn(const std::string& now, const std::string& content) {
  for (int k = 0; k <= 3; ++k) {
    std::string tagged = content;
    for (int i = 0; i < k; ++i) tagged = Tagged(tagged);
    if (now == "file:" + tagged) return k;
  }
  return -1;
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
    if (exchangeRefused) files.Fail(FileCall::Exchange).On(".dat").Always().With(FileFailure::NotSupported);
    TakeFilesSo(ahead, files);
    RunJobOn(files);
    _exit(kRanToTheEnd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TagCrash, ARunEndedAtAnyFileCallAndRunAgainTagsEveryFileExactlyOnce) {
  for (Ahead ahead : {Ahead::OneBatch, Ahead::BatchesOfTwo, Ahead::OneNameAFile})
  for (bool exchangeRefused : {false, true}) {
    SCOPED_TRACE(Named(ahead));
    SCOPED_TRACE(exchangeRefused ? "names replaced, not exchanged" : "names exchanged");
    // Every call of six runs and a run again after each: where the disk does
    // not wait for its flushes, when there is one such (the file calls are
    // the same).
    const fs::path base = TaggingBases().back();
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      TempDir dir(base);
      for (const auto& [name, content] : Originals()) WriteFileBytes(dir / name, content);
      WriteFileBytes(dir / "L", "*.dat\r\n");
      int end = RunUntilCall(dir.path(), k, exchangeRefused, ahead);
      ASSERT_TRUE(end == 0 || end == kRanToTheEnd) << end;
      // With no record left, the run had done all or nothing: the run again
      // is a run of its own and tags once more.
      const bool record = RunRecordLeft(dir.path());
      std::map<std::string, std::string> crashed = SnapshotTree(dir.path());
      std::optional<int> before;
      if (!record) {
        for (const auto& [name, content] : Originals()) {
          int k0 = TagsOn(crashed[name], content);
          ASSERT_TRUE(k0 == 0 || k0 == 1) << name << " holds " << crashed[name].substr(0, 16);
          ASSERT_TRUE(!before || *before == k0) << "some files tagged, some not, and no record";
          before = k0;
        }
      }

      RunOptions options;
      options.directory = dir.path();
      RunResult rerun = RunProgram(BuildPath("fenzulik"), {"L"}, options);
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.out;

      std::map<std::string, std::string> tree = SnapshotTree(dir.path());
      for (const auto& [name, content] : Originals()) {
        ASSERT_TRUE(tree.count(name)) << name << " is missing";
        const std::string& now = tree[name];
        EXPECT_EQ(TagsOn(now, content), before.value_or(0) + 1) << name << " holds " << now.substr(0, 16);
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
// ones under no name any more (here or in the run's own directory) are still
// open in this process unless a directory flush came after they were seen
// there. A file whose last name goes before that is taken as free by fsck
// on a disk without a journal, while the name on disk still points at it.
struct FreeWatch {
  fs::path dir;
  std::set<FileId> seen, flushed;
  std::string fault;

  // The current directory's names and the run's own directory's.
  std::set<FileId> Named() const {
    std::set<FileId> ids;
    std::error_code error;
    for (const fs::path& d : {dir, dir / ".fenzulik-run"})
      for (const auto& entry : fs::directory_iterator(d, error))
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
  // The handles left to open: plenty, few or none to spare (a batch of one
  // file each time).
  for (Ahead ahead : {Ahead::OneBatch, Ahead::BatchesOfTwo, Ahead::OneNameAFile})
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
        if (exchangeRefused) files.Fail(FileCall::Exchange).On(".dat").Always().With(FileFailure::NotSupported);
        TakeFilesSo(ahead, files);
        if (!RunJobOn(files)) _exit(3);
        files.beforeCall = nullptr;
        watch.End();
        std::ofstream(dir / "fault") << watch.fault;
        // Four files: one data flush a batch, and two directory flushes (the
        // record's, then the exchanges').
        const std::size_t batches = spare ? 4 : ahead == Ahead::OneBatch ? 1 : 2;
        _exit(files.Count(FileCall::SyncDataTogether) == batches ? 0 : 4);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(ReadFileBytes(dir / "fault"), "");
      fs::remove(dir / "fault");
      for (const auto& [name, content] : Originals()) EXPECT_EQ(ReadFileBytes(dir / name), Tagged(content)) << name;
      EXPECT_EQ(ReadFileBytes(dir / "TEMP.TMP"), "delta");
      EXPECT_FALSE(fs::exists(dir / ".fenzulik-run"));
    }
  }
}

}  // namespace
}  // namespace fz::testing
