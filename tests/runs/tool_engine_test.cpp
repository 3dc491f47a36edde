// The tagging engine against real processes: kills, a second run, a writer
// beside it, a terminal's Ctrl-C, and a probe that no child is started.
//
//   helpers          trees of small files, counting the tags before a
//                    former content, running the tool in a directory
//   kills            SIGKILL at random instants, then a rerun
//   no child         the bundled commands under a filter that forbids fork
//   two runs         started at once in one directory
//   a writer         an appender throughout a large copy
//   Ctrl-C           in a real terminal, over many files
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux.h"
#include "tests/support/tree_snapshot.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

const std::string kList = "list.txt";

// `count` small files, each of its own content, named prefix + number + ".dat".
Files SmallFiles(const std::string& prefix, int count) {
  Files files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.dat", prefix.c_str(), i);
    // Bytes a text reading would trip over: CR, LF, Ctrl-Z, byte 0.
    files[name] = "file " + std::to_string(i) + std::string("\r\n\x1a\0", 4) + std::string(i % 7, 'x');
  }
  return files;
}

void WriteFiles(const fs::path& dir, const Files& files) {
  for (const auto& [name, bytes] : files) WriteFileBytes(dir / name, bytes);
}

Files ReadFiles(const fs::path& dir, const Files& like) {
  Files now;
  for (const auto& [name, bytes] : like) now[name] = ReadFileBytes(dir / name);
  return now;
}

// Every file of `former` holds its former content behind `least` to `most`
// tags; no file is missing and nothing else is in the directory but the list
// and the scratch files (and the run's own directory, after a run that was
// stopped). Counts how many files carry each number of tags.
std::map<int, int> ExpectTagged(const fs::path& dir, const Files& former, int least, int most,
                                bool stopped = false) {
  std::map<int, int> counts;
  for (const auto& [name, bytes] : former) {
    if (!fs::exists(dir / name)) {
      ADD_FAILURE() << name << " is missing";
      continue;
    }
    std::string now = ReadFileBytes(dir / name);
    int tags = TagsBefore(now, bytes);
    ++counts[tags];
    EXPECT_TRUE(tags >= least && tags <= most)
        << name << ": " << bytes.size() << " bytes before, " << now.size() << " now, "
        << (tags < 0 ? "not its former content" : std::to_string(tags) + " tags");
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(former.count(name) || name == kList || name == "TEMP.DIR" || name == "TEMP.TMP" ||
                (stopped && name == kRunDirectoryName))
        << "stray file " << name;
  }
  return counts;
}

RunOptions In(const fs::path& dir, const std::vector<std::string>& environment = {}) {
  RunOptions options;
  options.directory = dir;
  options.replaceEnvironment = true;
  for (const std::string& e : ProcessEnvironment())
    if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) options.environment.push_back(e);
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  return options;
}

RunResult RunTool(const fs::path& dir, const std::vector<std::string>& environment = {}) {
  return RunProgram(BuildPath("fenzulik"), {kList}, In(dir, environment));
}

struct KillCase {
  const char* name;
  int smallFiles;
  std::size_t largeBytes;  // one more file of random bytes when not 0
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillAtAnyInstant : public ::testing::TestWithParam<KillCase> {};

// A kill at any instant, SIGKILL included, and a run after it: every file
// tagged exactly once more, its content whole.
TEST_P(KillAtAnyInstant, ThenARerunTagsEveryFileExactlyOnce) {
  const KillCase& c = GetParam();
  for (const auto& base : TaggingBases()) {
  SCOPED_TRACE(base);
  std::mt19937 random(20250611);
  TempDir dir(base);
  Files files = SmallFiles("a", c.smallFiles);
  if (c.largeBytes) files["m.dat"] = RandomBytes(c.largeBytes, random);
  WriteFiles(dir.path(), files);
  WriteFileBytes(dir / kList, "*.dat\r\n");

  // One whole run first, to learn how long a run lasts here; the kills fall
  // one in each of equal slices of that span (and a little past it), at a
  // point in the slice the fixed seed picks.
  auto started = std::chrono::steady_clock::now();
  RunResult first = RunTool(dir.path());
  auto span = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  ExpectTagged(dir.path(), files, 1, 1);
  std::uniform_real_distribution<double> inSlice(0.0, 1.0);
  constexpr int kKills = 6;

  for (int round = 0; round < kKills; ++round) {
    double share = (round + inSlice(random)) / kKills * 1.1;
    auto after = std::chrono::duration_cast<std::chrono::microseconds>(span * share);
    SCOPED_TRACE("round " + std::to_string(round) + ": SIGKILL after " +
                 std::to_string(after.count()) + " us");
    Files former = ReadFiles(dir.path(), files);
    {
      StartedProgram run(BuildPath("fenzulik"), {kList}, In(dir.path()));
      std::this_thread::sleep_for(after);
      kill(run.pid(), SIGKILL);
      RunResult killed = run.Wait();
      EXPECT_TRUE(killed.signal == SIGKILL || killed.exitStatus == 0);
    }
    // With no record left, the killed run did all of its work or none, and
    // the run again is a run of its own.
    int done = 0;
    if (!RunRecordLeft(dir.path())) {
      std::map<int, int> counts = ExpectTagged(dir.path(), former, 0, 1, true);
      ASSERT_EQ(counts.size(), 1u) << counts[0] << " untagged, " << counts[1] << " tagged, no record";
      done = counts.begin()->first;
    }
    RunResult rerun = RunTool(dir.path());
    ASSERT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.out.find(kPassedOver), std::string::npos) << rerun.out;
    ExpectTagged(dir.path(), former, done + 1, done + 1);
    if (HasFailure()) break;
  }
  }
}

INSTANTIATE_TEST_SUITE_P(ToolEngine, KillAtAnyInstant,
                         ::testing::Values(KillCase{"one_large_file", 0, 64u << 20},
                                           KillCase{"many_small_files", 200, 0},
                                           KillCase{"several_batches_of_small_files", 900, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The only system calls that start a process.
std::vector<int> ProcessStartCalls() {
  std::vector<int> calls{SYS_clone};
#ifdef SYS_clone3
  calls.push_back(SYS_clone3);
#endif
#ifdef SYS_fork
  calls.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
  calls.push_back(SYS_vfork);
#endif
  return calls;
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// A seccomp program under which every attempt to start a process (or a
// thread, which the tool has none of) fails with EPERM; everything else,
// execve included, is allowed.
std::vector<sock_filter> NoNewProcessFilter() {
  std::vector<int> calls = ProcessStartCalls();
  const auto n = static_cast<std::uint8_t>(calls.size());
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // The x32 numbering of the same calls shares this architecture value.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, static_cast<std::uint8_t>(n + 1), 0));
#endif
  for (std::uint8_t i = 0; i < n; ++i)
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(calls[i]),
                         static_cast<std::uint8_t>(n - i), 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
  return f;
}

// Runs the tool in `dir` as RunProgram does, but in a process that can start
// no other: the filter goes in between the fork and the one exec.
RunResult RunToolUnableToStartProcesses(const fs::path& dir, const RunOptions& options) {
  std::vector<sock_filter> filter = NoNewProcessFilter();
  sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
  RunOptions unable = options;
  unable.directory = dir;
  unable.replaceEnvironment = true;
  unable.inChild = [&prog] {
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
  };
  return RunProgram(BuildPath("fenzulik"), {kList}, unable);
}

// Without COMSPEC the bundled commands run inside the tool: a run that cannot
// start a process still tags every file, and one with the interpreter as a
// child for each command leaves the same bytes everywhere.
TEST(ToolEngine, BundledCommandsNeedNoChildAndMatchTheInterpreterProgram) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture value for this machine";
  const Files files = SmallFiles("n", 100);
  const std::string list = "n000*.dat\r\nN001?.DAT\nmissing.dat\r\n*.dat\r\n";
  auto fresh = [&](const TempDir& dir) {
    WriteFiles(dir.path(), files);
    WriteFileBytes(dir / kList, list);
    WriteFileBytes(dir / "TEMP.TMP", "left by an earlier run");
  };

  TempDir inProcess;
  fresh(inProcess);
  RunResult bundled = RunToolUnableToStartProcesses(inProcess.path(), In(inProcess.path()));
  ASSERT_EQ(bundled.exitStatus, 0) << "signal " << bundled.signal << "\n" << bundled.out << bundled.err;
  for (const auto& [name, bytes] : files) {
    int tags = name < "n0020" ? 2 : 1;  // n0000-n0019: also matched by one of the first lines
    std::string expected = bytes;
    for (int i = 0; i < tags; ++i) expected = Tagged(expected);
    EXPECT_EQ(ReadFileBytes(inProcess / name), expected) << name;
  }

  TempDir withChild;
  fresh(withChild);
  RunResult child = RunTool(withChild.path(), {"COMSPEC=" + BuildPath("fzcmd")});
  ASSERT_EQ(child.exitStatus, 0) << child.out << child.err;
  EXPECT_EQ(child.out, bundled.out);
  EXPECT_EQ(child.err, bundled.err);
  EXPECT_EQ(SnapshotTree(withChild.path()), SnapshotTree(inProcess.path()));

  // The probe itself: the same filter stops the run that needs a child.
  TempDir refused;
  fresh(refused);
  RunResult stopped =
      RunToolUnableToStartProcesses(refused.path(), In(refused.path(), {"COMSPEC=" + BuildPath("fzcmd")}));
  EXPECT_EQ(stopped.exitStatus, 5) << stopped.out << stopped.err;
}

// A second run in a directory waits for the first: both end in order and no
// file is lost or torn.
TEST(ToolEngine, TwoRunsStartedAtOnceInOneDirectoryLoseNothing) {
  TempDir dir;
  Files files = SmallFiles("f", 150);
  WriteFiles(dir.path(), files);
  WriteFileBytes(dir / kList, "*.dat\r\n");
  StartedProgram one(BuildPath("fenzulik"), {kList}, In(dir.path()));
  StartedProgram two(BuildPath("fenzulik"), {kList}, In(dir.path()));
  RunResult first = one.Wait();
  RunResult second = two.Wait();
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
  // One run after the other: neither meets a file the other is changing.
  EXPECT_EQ(first.out.find(kPassedOver), std::string::npos) << first.out;
  EXPECT_EQ(second.out.find(kPassedOver), std::string::npos) << second.out;
  std::map<int, int> counts = ExpectTagged(dir.path(), files, 1, 2);
  RecordProperty("filesTaggedTwice", counts[2]);
}

// Appends a numbered line to `path` with one open, write and close each,
// until told to stop; keeps what it wrote.
class Appender {
 public:
  explicit Appender(fs::path path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~Appender() { Stop(); }

  const std::string& Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return written_;
  }
  // Whether a first line is written, or the appender gave up trying.
  bool Going() const { return lines_ > 0 || ended_; }

 private:
  void Run() {
    Append();
    ended_ = true;
  }
  void Append() {
    while (!stop_) {
      std::string line = "appended line " + std::to_string(lines_) + "\n";
      int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) {
        ADD_FAILURE() << "the appender cannot open " << path_ << ": errno " << errno;
        return;
      }
      ssize_t n = write(fd, line.data(), line.size());
      close(fd);
      if (n != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "the appender's write failed";
        return;
      }
      written_ += line;
      ++lines_;
    }
  }

  fs::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::string written_;
  std::atomic<std::size_t> lines_{0};
  std::thread thread_;
};

// Another process appending to a file while it is copied loses no line: the
// tool either passes the file over (saying so) or tags it with every line.
TEST(ToolEngine, LinesAppendedDuringTheCopyAreAllKept) {
  std::mt19937 random(7);
  TempDir dir;
  const fs::path big = dir / "big.dat";
  WriteFileBytes(big, RandomBytes(64u << 20, random));
  WriteFileBytes(dir / kList, "big.dat\r\n");
  int passedOver = 0, tagged = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string former = ReadFileBytes(big);
    RunResult run;
    std::string lines;
    {
      Appender appender(big);
      while (!appender.Going()) std::this_thread::yield();
      run = RunTool(dir.path());
      lines = appender.Stop();
    }
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::string now = ReadFileBytes(big);
    // Changed meanwhile, or (where the system holds writers back) seen
    // waiting to write.
    bool notice = run.out.find(PassedOver(notice::kChanged)) != std::string::npos ||
                  run.out.find(PassedOver(notice::kWriting)) != std::string::npos;
    if (now == former + lines) {
      ++passedOver;
      EXPECT_TRUE(notice) << run.out;
    } else if (now == Tagged(former + lines)) {
      ++tagged;
      EXPECT_FALSE(notice) << run.out;
    } else {
      ADD_FAILURE() << "big.dat holds " << now.size() << " bytes; former " << former.size()
                    << " and " << lines.size() << " appended";
      break;
    }
  }
  RecordProperty("passedOver", passedOver);
  RecordProperty("tagged", tagged);
  std::printf("appender: passed over %d, tagged %d\n", passedOver, tagged);
}

// Ctrl-C on a terminal reaches only the tool, which finishes the file in hand
// and ends: the files before it tagged once, the rest untouched.
TEST(ToolEngine, CtrlCOnATerminalEndsAManyFileRunAfterTheFileInHand) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Files files = SmallFiles("f", 3000);
  WriteFiles(dir.path(), files);
  WriteFileBytes(dir / kList, "*.dat\r\n");
  // Job control gives the run a process group of its own, as an interactive
  // shell would, so Ctrl-C reaches it and not the shells around it.
  TmuxSession tmux(80, 25,
                   {"bash", "-c",
                    "unset COMSPEC NO87; set -m; " + ShellQuote(BuildPath("fenzulik")) + " " + kList +
                        "; exit $?"},
                   dir.path());
  ASSERT_TRUE(tmux.started());
  // Between two looks at the screen the name may have scrolled off it.
  ASSERT_TRUE(tmux.WaitUntil([&] {
    for (const auto& row : tmux.Screen(true))
      if (row == "f0020.dat") return true;
    return false;
  }));
  tmux.SendKeys("C-c", false);
  ASSERT_EQ(tmux.WaitForExit(std::chrono::seconds(120)), 130);

  for (const auto& row : tmux.Screen(true)) {
    EXPECT_EQ(row.find("moved aside"), std::string::npos) << row;
    EXPECT_EQ(row.find(kPassedOver), std::string::npos) << row;
  }
  std::map<int, int> counts = ExpectTagged(dir.path(), files, 0, 1, true);
  // The walk goes in name order, so the tagged files come first.
  bool untaggedSeen = false;
  for (const auto& [name, bytes] : files) {
    bool isTagged = TagsBefore(ReadFileBytes(dir / name), bytes) == 1;
    EXPECT_FALSE(isTagged && untaggedSeen) << name << " is tagged after an untagged file";
    untaggedSeen = untaggedSeen || !isTagged;
  }
  EXPECT_GE(counts[1], 21);
  RecordProperty("filesTagged", counts[1]);

  // The run again finishes it: the rest tagged, the done ones left alone.
  RunResult again = RunTool(dir.path());
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_NE(again.out.find(std::string(kFinishing) + std::to_string(counts[1]) + " done"), std::string::npos)
      << again.out.substr(0, 200);
  ExpectTagged(dir.path(), files, 1, 1);
}

}  // namespace
}  // namespace fz::testing
