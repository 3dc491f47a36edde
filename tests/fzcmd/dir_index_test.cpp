// The listings' index of a directory, against what the directory holds:
//   changes      made by another process between two lines, at once and
//                after a pause; the commands' own deletes and renames
//   coarse times a change in the clock tick of the read before it
//   one read     many lines over a directory that stays as it was
//   size         what the index costs beside the names
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fzcmd/commands.h"
#include "fzcmd/dir_index.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;
using fzcmd::Status;

// What a test does to the directory, done by a process of its own.
using Change = std::function<bool(int dir)>;

void InAnotherProcess(const Change& change, int dir) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(change(dir) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change failed";
}

Change Create(std::string name) {
  return [name](int dir) {
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && close(fd) == 0;
  };
}
Change Remove(std::string name) { return [name](int dir) { return unlinkat(dir, name.c_str(), 0) == 0; }; }
Change Rename(std::string from, std::string to) {
  return [from, to](int dir) { return renameat(dir, from.c_str(), dir, to.c_str()) == 0; };
}
Change MakeDirectory(std::string name) { return [name](int dir) { return mkdirat(dir, name.c_str(), 0755) == 0; }; }
Change MakeLink(std::string name, std::string target) {
  return [name, target](int dir) { return symlinkat(target.c_str(), dir, name.c_str()) == 0; };
}
Change Both(Change a, Change b) {
  return [a, b](int dir) { return a(dir) && b(dir); };
}

struct Step {
  Change change;     // may be empty
  std::string line;  // run by the commands in this process
  std::string out;   // what it lists; empty: "File not found"
};

class DirIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fzcmd::ForgetSharedIndex();
    dirFd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
  }
  void TearDown() override {
    close(dirFd_);
    fzcmd::ForgetSharedIndex();
  }

  std::pair<std::string, std::string> Run(const std::string& line) {
    std::string out, err;
    fzcmd::Context context;
    context.directory = dirFd_;
    context.out = context.err = -1;
    context.showOut = [&](std::string_view b) { out += b; };
    context.showErr = [&](std::string_view b) { err += b; };
    Status status = fzcmd::RunLine(line, context);
    EXPECT_EQ(status == Status::Ok, err.empty()) << line << ": " << err;
    return {out, err};
  }

  // `settle`: the directory's last change lies well behind each read, so
  // the index is kept from one line to the next and must see the change.
  void RunSteps(const std::vector<Step>& steps, bool settle) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.change) InAnotherProcess(step.change, dirFd_);
      if (settle) usleep(30'000);
      auto [out, err] = Run(step.line);
      EXPECT_EQ(out, step.out) << "step " << i << ": " << step.line;
      if (step.out.empty()) {
        EXPECT_EQ(err, "File not found\r\n") << "step " << i << ": " << step.line;
      }
    }
  }

  TempDir dir_;
  int dirFd_ = -1;
};

// Each line follows its change at once, within the clock tick of the read
// before it (a change the directory's times alone cannot tell apart), or
// after a pause (a kept index, then the change).
TEST_F(DirIndexTest, ListingsSeeWhatAnotherProcessChangedBetweenLines) {
  const std::vector<Step> steps = {
      {Both(Create("a.dat"), Create("b.dat")), "DIR /B *.dat", "a.dat\r\nb.dat\r\n"},
      {Create("c.dat"), "DIR /B c.dat", "c.dat\r\n"},
      {{}, "DIR /B *.dat", "a.dat\r\nb.dat\r\nc.dat\r\n"},
      {Remove("a.dat"), "DIR /B a.dat", ""},
      {Rename("b.dat", "e.dat"), "DIR /B b.dat", ""},
      {{}, "DIR /B E.DAT", "e.dat\r\n"},
      {Rename("e.dat", "E.DAT"), "DIR /B e.dat", "E.DAT\r\n"},
      {Create("e.dat"), "DIR /B e.dat", "E.DAT\r\ne.dat\r\n"},  // case twins, in byte order
      {Remove("E.DAT"), "DIR /B *.DAT", "c.dat\r\ne.dat\r\n"},
      {Both(Remove("c.dat"), MakeDirectory("c.dat")), "DIR /B c.dat", ""},
      {MakeLink("l.dat", "e.dat"), "DIR /B l.dat", ""},
      {Create(".h.dat"), "DIR /B *.dat", "e.dat\r\n"},
      {{}, "DIR /B .h.DAT", ".h.dat\r\n"},
      {Create("k\x01.dat"), "DIR /B k?.dat", "k\x01.dat\r\n"},
      {Rename("k\x01.dat", "k.dat"), "DIR /B k?dat", "k.dat\r\n"},
      {Both(MakeDirectory("sub"), Create("sub/s.dat")), "DIR /B sub/*.dat", "s.dat\r\n"},
      {Create("f.dat"), "DIR /B *.dat", "e.dat\r\nf.dat\r\nk.dat\r\n"},
      {Remove("sub/s.dat"), "DIR /B SUB\\S.DAT", ""},
      {Remove("f.dat"), "DIR /B f.dat", ""},
  };
  for (bool settle : {false, true}) {
    SCOPED_TRACE(settle ? "after a pause" : "at once");
    fs::remove_all(dir_ / "sub");
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    RunSteps(steps, settle);
  }
}

// A delete or a rename here leaves no stale answer, however soon the next
// line follows, and a change right after them is seen too.
TEST_F(DirIndexTest, ListingsSeeTheCommandsOwnDeletesAndRenames) {
  const std::vector<Step> steps = {
      {Both(Create("a.dat"), Create("B.dat")), "DIR /B *.dat", "B.dat\r\na.dat\r\n"},
      {{}, "DEL A.DAT", ""},
      {{}, "DIR /B *.dat", "B.dat\r\n"},
      {{}, "REN b.dat c.dat", ""},
      {{}, "DIR /B b.dat", ""},
      {Create("d.dat"), "DIR /B ?.dat", "c.dat\r\nd.dat\r\n"},
      {{}, "DEL *.dat", ""},
      {Create("e.dat"), "DIR /B *", "e.dat\r\n"},
  };
  for (bool settle : {false, true}) {
    SCOPED_TRACE(settle ? "after a pause" : "at once");
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    for (const Step& step : steps) {
      if (step.change) InAnotherProcess(step.change, dirFd_);
      if (settle) usleep(30'000);
      auto [out, err] = Run(step.line);
      EXPECT_EQ(out, step.out) << step.line;
      if (step.line.rfind("DIR", 0) == 0 && step.out.empty()) {
        EXPECT_EQ(err, "File not found\r\n") << step.line;
      }
    }
  }
}

// Where the directory's times only move with the clock tick (ramfs, and
// most file systems on older kernels), a change right after a read leaves
// them as they were: only a read made a tick after the last change may be
// kept. Run in a mount namespace of its own, so the mount ends with it.
TEST(DirIndexCoarseTimes, ChangesInTheTickOfTheLastReadAreSeen) {
  TempDir dir;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", dir.path().c_str(), "ramfs", 0, nullptr) != 0)
      _exit(200);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int misses = 0;
    auto lists = [fd](const std::string& name) {
      std::string out;
      fzcmd::Context context;
      context.directory = fd;
      context.out = context.err = -1;
      context.showOut = [&](std::string_view b) { out += b; };
      context.showErr = [](std::string_view) {};
      fzcmd::RunLine("DIR /B " + name, context);
      return out == name + "\r\n";
    };
    for (int i = 0; i < 200; ++i) {
      std::string first = "n" + std::to_string(i), second = "m" + std::to_string(i);
      close(openat(fd, first.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
      if (!lists(first)) ++misses;
      if (renameat(fd, first.c_str(), fd, second.c_str()) != 0) _exit(201);
      if (!lists(second) || lists(first)) ++misses;
    }
    _exit(std::min(misses, 100));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 200) GTEST_SKIP() << "no ramfs in a mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "listings that missed a change";
}

// Many lines over a directory that stays as it was cost one read; each
// change costs one more.
TEST_F(DirIndexTest, ManyLinesOverAnUnchangedDirectoryReadItOnce) {
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Create("f" + std::to_string(i) + ".dat")(dirFd_));
  usleep(30'000);
  const std::uint64_t before = fzcmd::SharedIndexReads();
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(Run("DIR /B F" + std::to_string(i) + ".DAT").first, "f" + std::to_string(i) + ".dat\r\n");
  ASSERT_EQ(Run("DIR /B f1?.dat").first.size(), 10 * std::string("f10.dat\r\n").size());
  EXPECT_EQ(fzcmd::SharedIndexReads() - before, 1u);

  InAnotherProcess(Remove("f7.dat"), dirFd_);
  usleep(30'000);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Run("DIR /B f7.dat").second, "File not found\r\n");
  EXPECT_EQ(fzcmd::SharedIndexReads() - before, 2u);
}

TEST_F(DirIndexTest, CostsLittleBesideTheNames) {
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(Create("file" + std::to_string(i) + ".dat")(dirFd_));
  fzcmd::DirIndex index;
  ASSERT_TRUE(index.Read(dirFd_));
  ASSERT_EQ(index.size(), 10'000u);
  EXPECT_LE(index.OverheadBytes(), 64u * index.size());
  EXPECT_EQ(index.Select(dirFd_, "FILE9999.DAT"), std::vector<std::string>{"file9999.dat"});
}

}  // namespace
}  // namespace fz::testing
