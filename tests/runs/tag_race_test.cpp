// The whole tool as a real child under strace, with one of its system calls
// held back while another process acts on the names: what that process did
// stays under its own name, and no file's content is lost.
//
//   the rig   strace found and able to trace here, the tool started under
//             it, the moment to act told by strace's own trace or by the
//             holding file's size
//   races     a save renamed over the name as the exchange is held back, or
//             just after it, or just after the name was replaced where names
//             cannot be exchanged; TEMP.TMP made anew by another process
//             during a long copy
//   handles   a run under a tight descriptor limit
#include <algorithm>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/tree_snapshot.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> StracePath() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"})
    if (access(path, X_OK) == 0) return std::string(path);
  return std::nullopt;
}

// Empty when strace can trace a child here; else why not (a container may
// refuse ptrace).
std::string WhyNoTracing() {
  std::optional<std::string> strace = StracePath();
  if (!strace) return "strace is not installed (bash scripts/setup test)";
  RunResult probe = RunProgram(*strace, {"-o", "/dev/null", "/bin/true"});
  if (probe.exitStatus != 0) return "strace cannot trace here: " + probe.err;
  return {};
}

// Several transfers' worth, no two neighbouring transfers alike.
std::string Large(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::uintmax_t SizeOr0(const fs::path& path) {
  std::error_code ignored;
  std::uintmax_t size = fs::file_size(path, ignored);
  return ignored ? 0 : size;
}

// What another process does to the names while the tool is held back.
void Save(const fs::path& file, const std::string& bytes) {
  WriteFileBytes(file.string() + ".new", bytes);
  fs::rename(file.string() + ".new", file);
}

void MakeHoldingFileAnew(const fs::path& dir) {
  fs::remove(dir / "TEMP.TMP");
  WriteFileBytes(dir / "TEMP.TMP", "another process's file");
}

struct Race {
  const char* what;
  std::map<std::string, std::string> files;  // besides the list file L
  std::vector<std::string> inject;           // strace's -e arguments
  // True once the tool stands where the other process acts.
  std::function<bool(const fs::path& dir, const std::string& trace)> ready;
  std::function<void(const fs::path& dir)> act;
  std::map<std::string, std::string> after;  // every file but L and TEMP.DIR
  std::string notice;
};

TEST(TagRace, WhatAnotherProcessPutsUnderANameAtTheExchangeStaysThereAndNothingIsLost) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  const std::string big = Large(8 << 20);
  // A call's line begins as it is entered, before strace holds it back.
  auto traced = [](const char* call) {
    return [call](const fs::path&, const std::string& trace) {
      return trace.rfind(call, 0) == 0 || trace.find(std::string("\n") + call) != std::string::npos;
    };
  };
  // The copy is built in the run's own directory.
  auto midCopy = [&](const fs::path& dir, const std::string&) { return SizeOr0(dir / ".fenzulik-run/1") > 0; };
  // Every write and system copy of the copy slowed down: the copy lasts
  // about a second.
  const std::vector<std::string> slowCopy = {"-e", "trace=write,copy_file_range", "-e", "inject=write:delay_enter=3000",
                                             "-e", "inject=copy_file_range:delay_enter=300000"};
  const std::vector<std::string> noExchange = {"-e", "inject=renameat2:error=EINVAL"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Race> races = {
      {"a save renamed over the name as the exchange is held back",
       {{"a.txt", "first draft\r\n"}, {"b.txt", "other\r\n"}},
       {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=300000"},
       [](const fs::path&, const std::string& trace) { return trace.find("RENAME_EXCHANGE") != std::string::npos; },
       [](const fs::path& dir) { Save(dir / "a.txt", "second draft\r\n"); },
       {{"a.txt", "second draft\r\n"}, {"b.txt", Tagged("other\r\n")}, {"TEMP.TMP", "other\r\n"}},
       PassedOver(notice::kChanged)},
      {"a save renamed over the name just after the exchange",
       {{"a.txt", "first draft\r\n"}, {"b.txt", "other\r\n"}},
       {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_exit=300000"},
       [](const fs::path&, const std::string& trace) { return trace.find("RENAME_EXCHANGE") != std::string::npos; },
       [](const fs::path& dir) { Save(dir / "a.txt", "second draft\r\n"); },
       {{"a.txt", "second draft\r\n"}, {"b.txt", Tagged("other\r\n")}, {"TEMP.TMP", "other\r\n"}},
       PassedOver(notice::kChanged)},
      {"a save renamed over the name just after it was replaced (names not exchanged)",
       {{"a.txt", "first draft\r\n"}},
       with({"-e", "trace=renameat,renameat2", "-e", "inject=renameat:delay_exit=300000"}, noExchange),
       traced("renameat("),
       [](const fs::path& dir) { Save(dir / "a.txt", "second draft\r\n"); },
       {{"a.txt", "second draft\r\n"}, {"TEMP.TMP", "first draft\r\n"}},
       PassedOver(notice::kChanged)},
      // The copy is exchanged with the run's own name: another process's
      // TEMP.TMP is neither swapped in nor deleted.
      {"TEMP.TMP made anew by another process during a long copy",
       {{"big.bin", big}},
       slowCopy,
       midCopy,
       MakeHoldingFileAnew,
       {{"big.bin", Tagged(big)}, {"TEMP.TMP", "another process's file"}},
       std::string(kHoldingKept)},
      {"TEMP.TMP made anew by another process during a long copy (names not exchanged)",
       {{"big.bin", big}},
       with(slowCopy, noExchange),
       midCopy,
       MakeHoldingFileAnew,
       {{"big.bin", Tagged(big)}, {"TEMP.TMP", "another process's file"}},
       std::string(kHoldingKept)},
  };
  for (const Race& race : races) {
    SCOPED_TRACE(race.what);
    TempDir dir;
    TempDir traceDir;
    std::string list;
    for (const auto& [name, bytes] : race.files) {
      WriteFileBytes(dir / name, bytes);
      list += name + "\r\n";
    }
    WriteFileBytes(dir / "L", list);
    const fs::path trace = traceDir / "trace";
    std::vector<std::string> args = {"-o", trace.string()};
    args.insert(args.end(), race.inject.begin(), race.inject.end());
    args.push_back(BuildPath("fenzulik"));
    args.push_back("L");
    RunOptions options;
    options.directory = dir.path();
    StartedProgram tool(*StracePath(), args, options);

    bool ready = false;
    for (auto until = std::chrono::steady_clock::now() + 20s; !ready && std::chrono::steady_clock::now() < until;) {
      ready = race.ready(dir.path(), ReadFileBytes(trace));
      if (!ready) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(ready) << ReadFileBytes(trace);
    race.act(dir.path());
    RunResult run = tool.Wait();
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(race.notice), std::string::npos) << run.out;

    std::map<std::string, std::string> tree = SnapshotTree(dir.path());
    tree.erase("L");
    tree.erase("TEMP.DIR");
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : race.after) expected[name] = "file:" + bytes;
    std::string names;
    for (const auto& entry : tree) names += entry.first + " ";
    EXPECT_EQ(tree.size(), expected.size()) << names;
    for (const auto& [name, bytes] : expected)
      EXPECT_TRUE(tree[name] == bytes) << name << " holds " << tree[name].substr(0, 40);
  }
}

TEST(TagRace, ARunWhoseDirectoryIsRenamedGoesOnInIt) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir top, traceDir;
  const fs::path job = top / "job", moved = top / "moved";
  fs::create_directory(job);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) WriteFileBytes(job / ("f" + std::to_string(i) + ".dat"), "n" + std::to_string(i));
  WriteFileBytes(job / "L", "*.dat\r\n");
  const fs::path trace = traceDir / "trace";
  RunOptions options;
  options.directory = job;
  // Every exchange slowed: the run lasts a second or two.
  StartedProgram tool(*StracePath(),
                      {"-o", trace.string(), "-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=30000",
                       BuildPath("fenzulik"), "L"},
                      options);
  bool begun = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !begun && std::chrono::steady_clock::now() < until;) {
    begun = ReadFileBytes(trace).find("RENAME_EXCHANGE") != std::string::npos;
    if (!begun) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(begun) << ReadFileBytes(trace);
  fs::rename(job, moved);
  RunResult run = tool.Wait();
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(job)) << "something was made under the directory's old name";
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(i) + ".dat";
    EXPECT_EQ(ReadFileBytes(moved / name), Tagged("n") + std::to_string(i)) << name;
  }
  EXPECT_FALSE(fs::exists(moved / ".fenzulik-run"));
}

// The descriptor limit that leaves a child started now `slots` places,
// its standard three included: the descriptors it inherits take those below
// the limit they sit under, and none above it.
int LimitLeaving(int slots) {
  std::vector<int> inherited;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) inherited.push_back(fd);
  }
  int limit = slots;
  auto taken = [&] { return static_cast<int>(std::count_if(inherited.begin(), inherited.end(), [&](int fd) { return fd < limit; })); };
  while (limit - taken() < slots) ++limit;
  return limit;
}

TEST(TagRace, ARunUnderATightDescriptorLimitTagsEveryFile) {
  // Where handles are few the batches are shorter, and none is ever short.
  // Nine is the fewest a run needs: the standard three, the lock, the work
  // list, the file and its copy, and one for the run's record or a look
  // through the directory.
  for (const auto& base : TaggingBases())
  for (int limit : {9, 10, 24, 200}) {
    SCOPED_TRACE(base.string() + ": " + std::to_string(limit));
    TempDir dir(base);
    for (int i = 0; i < 150; ++i) WriteFileBytes(dir / ("f" + std::to_string(i) + ".dat"), "n" + std::to_string(i));
    WriteFileBytes(dir / "L", "*.dat\r\n");
    RunOptions options;
    options.directory = dir.path();
    std::string ulimit = "ulimit -n " + std::to_string(LimitLeaving(limit));
    RunResult run = RunProgram("/bin/sh", {"-c", ulimit + " && exec \"$0\" L", BuildPath("fenzulik")}, options);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    for (int i = 0; i < 150; ++i) {
      std::string name = "f" + std::to_string(i) + ".dat";
      EXPECT_EQ(ReadFileBytes(dir / name), Tagged("n") + std::to_string(i)) << name;
    }
  }
}

// A file mounted on a listed name (a bind mount, from this file system or
// another) cannot have its name exchanged: it is passed over, saying why,
// and the run goes on to the files after it, batched and one at a time.
TEST(TagRace, AFileMountedOnAListedNameIsPassedOverAndTheRunGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  for (const char* program : {"fenzulik", "fz_one_a_batch"})
  for (const auto& base : TaggingBases()) {
    SCOPED_TRACE(std::string(program) + " in " + base.string());
    TempDir dir(base), source;
    for (const char* name : {"a.nc", "m.nc", "z.nc"}) WriteFileBytes(dir / name, name);
    WriteFileBytes(source / "mounted", "mounted");
    WriteFileBytes(dir / "L", "*.nc\r\n");
    if (mount((source / "mounted").c_str(), (dir / "m.nc").c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    RunOptions options;
    options.directory = dir.path();
    RunResult run = RunProgram(TestedPath(program), {"L"}, options);
    std::string mounted = ReadFileBytes(dir / "m.nc");
    umount2((dir / "m.nc").c_str(), MNT_DETACH);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("m.nc\r\n" + PassedOver(notice::kMounted)), std::string::npos) << run.out;
    EXPECT_EQ(mounted, "mounted");
    EXPECT_EQ(ReadFileBytes(source / "mounted"), "mounted");
    EXPECT_EQ(ReadFileBytes(dir / "m.nc"), "m.nc");
    EXPECT_EQ(ReadFileBytes(dir / "a.nc"), Tagged("a.nc"));
    EXPECT_EQ(ReadFileBytes(dir / "z.nc"), Tagged("z.nc"));
    EXPECT_FALSE(fs::exists(dir / ".fenzulik-run"));
  }
}

}  // namespace
}  // namespace fz::testing
