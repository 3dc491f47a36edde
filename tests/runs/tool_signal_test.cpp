// A stop signal never leaves a file half-tagged: whenever it lands, each file
// holds its former bytes or the tag and them, and the run ends in order. Nor
// does anything the run waits for keep a stop from ending it: a list file
// with no writer or no data, the one-run lock, an interpreter child; and a
// file under another process's lease is not waited for at all.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/proc_files.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

bool CatchesStopSignals(pid_t pid) {
  std::string status = ProcFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  std::uint64_t caught = std::stoull(status.substr(at + 7), nullptr, 16);
  std::uint64_t wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  return (caught & wanted) == wanted;
}

// Whether a process of the group still runs. One that has ended and waits to
// be reaped (a sanitizer's helper, orphaned at a stop) can move no file.
bool GroupRuns(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ProcFile(entry.path() / "stat");
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    // After the name: state, parent, process group.
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

struct Stopped {
  int exitStatus = -1;  // -1 when killed
  int signal = 0;
  bool leftChildren = false;  // an interpreter still ran after the tool ended
};

// Runs the tool on list.txt in `dir`, in a session of its own (no terminal to
// draw on), and sends `signo` once its handlers are in and `after` has passed.
// SIGINT goes to the whole process group, as a terminal's Ctrl-C does, so it
// also hits a running interpreter; SIGTERM to the tool alone, as kill does.
Stopped RunAndSignal(const fs::path& dir, int signo, std::chrono::microseconds after) {
  RunOptions options;
  options.directory = dir;
  options.stdoutFile = options.stderrFile = "/dev/null";
  // Whatever the test runner ignores or blocks, the tool starts with defaults.
  options.ownSession = true;
  options.replaceEnvironment = true;
  for (const std::string& e : ProcessEnvironment())
    if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) options.environment.push_back(e);
  StartedProgram tool(BuildPath("fenzulik"), {"list.txt"}, options);
  const pid_t pid = tool.pid();
  Stopped s;

  // A signal before the handlers are in kills any program; that is not ours.
  bool ended = false;
  while (!CatchesStopSignals(pid)) {
    if (tool.Ended()) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!ended) {
    std::this_thread::sleep_for(after);
    kill(signo == SIGINT ? -pid : pid, signo);
  }
  RunResult r = tool.Wait();
  s.exitStatus = r.exitStatus;
  s.signal = r.signal;
  // An interpreter that outlived the tool could still move a file; it is
  // waited out (or ended) so that what is checked is the final state.
  for (int waits = 0; GroupRuns(pid); ++waits) {
    s.leftChildren = true;
    if (waits == 10'000) kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

TEST(ToolSignals, StopAtAnyInstantLeavesEachFileWholeOrWhollyTaggedAndARunAgainFinishesTheRun) {
  std::mt19937 random(20240611);
  const std::string big = RandomBytes(48u << 20, random);
  const std::string small = std::string("small file\r\n\x1a\0end", 17);
  // A whole run takes some 200 ms, nearly all of it copying the large file,
  // while the listings and the small file's moves take a few ms at the start:
  // delays spread evenly on a log scale from 1 ms to 300 ms reach them all.
  std::uniform_real_distribution<double> logDelay(std::log(1'000.0), std::log(300'000.0));

  for (int round = 0; round < 12; ++round) {
    int signo = round % 2 ? SIGINT : SIGTERM;
    bool smallFirst = round / 2 % 2;
    const std::string list = smallFirst ? "small.txt\r\nbig.bin\r\n" : "big.bin\r\nsmall.txt\r\n";
    auto after = std::chrono::microseconds(static_cast<long>(std::exp(logDelay(random))));
    SCOPED_TRACE("round " + std::to_string(round) + ": signal " + std::to_string(signo) +
                 " after " + std::to_string(after.count()) + " us");
    TempDir dir;
    WriteFileBytes(dir / "list.txt", list);
    WriteFileBytes(dir / "big.bin", big);
    WriteFileBytes(dir / "small.txt", small);

    Stopped s = RunAndSignal(dir.path(), signo, after);
    EXPECT_EQ(s.signal, 0);
    EXPECT_TRUE(s.exitStatus == 128 + signo || s.exitStatus == 0) << s.exitStatus;
    EXPECT_FALSE(s.leftChildren);

    std::string bigAfter = ReadFileBytes(dir / "big.bin");
    EXPECT_TRUE(bigAfter == big || bigAfter == Tagged(big))
        << "big.bin holds " << bigAfter.size() << " bytes";
    std::string smallAfter = ReadFileBytes(dir / "small.txt");
    EXPECT_TRUE(smallAfter == small || smallAfter == Tagged(small)) << smallAfter;
    EXPECT_EQ(ReadFileBytes(dir / "list.txt"), list);
    // The holding file, when there is one, is the former content of a file.
    if (fs::exists(dir / "TEMP.TMP")) {
      std::string held = ReadFileBytes(dir / "TEMP.TMP");
      EXPECT_TRUE(held == big || held == small) << "TEMP.TMP holds " << held.size() << " bytes";
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    for (std::string_view scratch : {kWorkListName, kHoldingName, kRunDirectoryName}) names.erase(std::string(scratch));
    EXPECT_EQ(names, (std::set<std::string>{"big.bin", "list.txt", "small.txt"}));

    // Run again: a run stopped part-way is finished, each file tagged once
    // in all; one that left no record had done all or nothing.
    const bool record = RunRecordLeft(dir.path());
    const int bigTags = bigAfter == big ? 0 : 1, smallTags = smallAfter == small ? 0 : 1;
    if (!record) {
      EXPECT_EQ(bigTags, smallTags) << "some files tagged, some not, and no record";
    }
    RunOptions options;
    options.directory = dir.path();
    RunResult again = RunProgram(BuildPath("fenzulik"), {"list.txt"}, options);
    EXPECT_EQ(again.exitStatus, 0) << again.out;
    std::string once = record ? Tagged(big) : bigTags ? Tagged(Tagged(big)) : Tagged(big);
    EXPECT_TRUE(ReadFileBytes(dir / "big.bin") == once) << (record ? "a record" : "no record");
    EXPECT_EQ(ReadFileBytes(dir / "small.txt"), record ? Tagged(small) : smallTags ? Tagged(Tagged(small)) : Tagged(small));
    EXPECT_FALSE(fs::exists(dir.path() / kRunDirectoryName));
  }
}

// ---- waits that a stop ends

// How long a run may take to end once stopped, or to pass a leased file
// over. Only a bound for a run that would otherwise hang (for 30 s and more
// here), generous for a loaded machine; no measure of speed.
constexpr auto kEndBound = std::chrono::seconds(5);

// Polls `check` until it holds, for at most `bound`.
bool Eventually(const std::function<bool()>& check, std::chrono::seconds bound = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  // Not reaped here: the program's own Wait does that.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The run's end, when it came within the bound; a run still going then is
// killed and reaped, and nothing is returned.
std::optional<RunResult> EndWithin(StartedProgram& run, std::chrono::seconds bound) {
  bool ended = Eventually([&] { return Ended(run.pid()); }, bound);
  if (!ended) kill(run.pid(), SIGKILL);
  RunResult result = run.Wait();
  if (!ended) return std::nullopt;
  return result;
}

// Whether a process runs (a zombie does not count).
bool Runs(pid_t pid) {
  std::string stat = ProcFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

constexpr char kKept[] = "a file\r\n\x1a\0kept";

// What holds a run in one of its waits, made in its directory before it
// starts; `waits` tells once it has got there.
struct Scene {
  fs::path dir;
  fs::path out;  // the run's standard output
  std::string listName = "list.txt";
  RunOptions options;
  std::vector<int> held;  // descriptors kept open until the run has ended
  std::function<bool()> waits;
  // The interpreter child's pid and that of what it started, when there is one.
  std::vector<pid_t> children;

  ~Scene() {
    for (int fd : held) close(fd);
    for (pid_t pid : children)
      if (Runs(pid)) kill(pid, SIGKILL);
  }
  // The list's first line has gone to the work list: the list file is next.
  bool WorkListBegun() const {
    std::error_code error;
    return fs::file_size(dir / "TEMP.DIR", error) == 2;
  }
  bool SaidWaiting() const { return ReadFileBytes(out).find("waiting for another run") != std::string::npos; }
};

struct WaitCase {
  const char* name;
  void (*set)(Scene& scene);
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

int HoldFifo(const fs::path& fifo) {
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  // Read and write: a writer that never writes, which no open waits for.
  return open(fifo.c_str(), O_RDWR | O_CLOEXEC);
}

const WaitCase kWaitCases[] = {
    {"list_fifo_without_writer",
     [](Scene& s) {
       s.listName = "list.fifo";
       ASSERT_EQ(mkfifo((s.dir / s.listName).c_str(), 0600), 0);
       s.waits = [&s] { return s.WorkListBegun(); };
     }},
    {"list_fifo_with_a_line_and_no_more",
     [](Scene& s) {
       s.listName = "list.fifo";
       int fd = HoldFifo(s.dir / s.listName);
       ASSERT_GE(fd, 0);
       s.held.push_back(fd);
       ASSERT_EQ(write(fd, "kept.dat\r\n", 10), 10);
       s.waits = [&s] { return s.WorkListBegun(); };
     }},
    {"list_on_standard_input_pipe_without_data",
     [](Scene& s) {
       s.listName = "/dev/stdin";
       int fd = HoldFifo(s.dir / "in.fifo");
       ASSERT_GE(fd, 0);
       s.held.push_back(fd);
       s.options.stdinFile = (s.dir / "in.fifo").string();
       s.waits = [&s] { return s.WorkListBegun(); };
     }},
    {"one_run_lock_held_by_another",
     [](Scene& s) {
       int fd = open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       ASSERT_GE(fd, 0);
       s.held.push_back(fd);
       ASSERT_EQ(flock(fd, LOCK_EX), 0);
       s.waits = [&s] { return s.SaidWaiting(); };
     }},
    {"interpreter_child_that_sleeps",
     [](Scene& s) {
       // A script that starts a long sleep of its own and records both pids;
       // a stop must reach the sleep too, or it outlives the run.
       WriteFileBytes(s.dir / "slow.sh",
                      "#!/bin/sh\n"
                      "trap 'echo TERM > child.signal; exit 143' TERM\n"
                      "sleep 30 &\n"
                      "echo $$ $! > pids.new && mv pids.new pids\n"
                      "wait $!\n");
       fs::permissions(s.dir / "slow.sh", fs::perms::owner_all);
       s.options.environment.push_back("COMSPEC=" + (s.dir / "slow.sh").string());
       s.waits = [&s] {
         std::string pids = ReadFileBytes(s.dir / "pids");
         if (pids.empty()) return false;
         long shell = 0, sleeper = 0;
         if (std::sscanf(pids.c_str(), "%ld %ld", &shell, &sleeper) != 2) return false;
         s.children = {static_cast<pid_t>(shell), static_cast<pid_t>(sleeper)};
         return true;
       };
     }},
};

class StopEndsAWait : public ::testing::TestWithParam<WaitCase> {};

// The run waits for something that does not come; SIGTERM ends it in order
// with 143 at once, nothing tagged and nothing of it left running.
TEST_P(StopEndsAWait, WithItsStatusAndEveryFileWhole) {
  TempDir dir, caught;
  Scene s;
  s.dir = dir.path();
  s.out = caught / "out";
  WriteFileBytes(dir / "kept.dat", std::string(kKept, sizeof kKept - 1));
  WriteFileBytes(dir / "list.txt", "kept.dat\r\n");
  s.options.directory = dir.path();
  s.options.stdoutFile = s.out.string();
  s.options.stderrFile = (caught / "err").string();
  s.options.replaceEnvironment = true;
  for (const std::string& e : ProcessEnvironment())
    if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) s.options.environment.push_back(e);
  GetParam().set(s);
  if (::testing::Test::HasFatalFailure()) return;

  StartedProgram run(BuildPath("fenzulik"), {s.listName}, s.options);
  ASSERT_TRUE(Eventually(s.waits)) << "the run never got to its wait: " << ReadFileBytes(s.out);
  ASSERT_TRUE(Eventually([&] { return CatchesStopSignals(run.pid()); }));
  // Into the wait itself, where an interrupted call used to be asked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);

  std::optional<RunResult> end = EndWithin(run, kEndBound);
  ASSERT_TRUE(end) << "still running " << kEndBound.count() << " s after SIGTERM";
  EXPECT_EQ(end->exitStatus, 128 + SIGTERM) << ReadFileBytes(s.out);
  EXPECT_EQ(ReadFileBytes(dir / "kept.dat"), std::string(kKept, sizeof kKept - 1));
  if (!s.children.empty()) {
    EXPECT_EQ(ReadFileBytes(dir / "child.signal"), "TERM\n");
    for (pid_t pid : s.children)
      EXPECT_TRUE(Eventually([pid] { return !Runs(pid); }, kEndBound)) << "process " << pid << " outlived the run";
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, StopEndsAWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An interpreter child that ignores every stop signal, and so does what it
// starts: the run passes the stop on, gives it a few seconds, then ends its
// process group and ends with the stop's status. One waits to open a FIFO
// it put under TEMP.DIR, as a FIFO planted there just before a child would
// hold it.
TEST(ToolSignals, AChildThatIgnoresTheStopIsEndedAndTheRunEndsWithTheStopsStatus) {
  struct Case {
    const char* what;
    int signo;
    const char* body;  // after the traps; writes its pids to "pids"
  };
  const Case cases[] = {
      {"a sleep it started, SIGTERM", SIGTERM, "sleep 60 &\necho $$ $! > pids.new && mv pids.new pids\nwait $!\n"},
      {"a sleep it started, SIGHUP", SIGHUP, "sleep 60 &\necho $$ $! > pids.new && mv pids.new pids\nwait $!\n"},
      {"the open of a FIFO under TEMP.DIR, SIGINT", SIGINT,
       "rm -f TEMP.DIR && mkfifo TEMP.DIR || exit 9\necho $$ > pids.new && mv pids.new pids\nexec 3>>TEMP.DIR\n"},
  };
  // The run's grace is 5 s.
  constexpr auto kBound = std::chrono::seconds(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, caught;
    Scene s;
    s.dir = dir.path();
    WriteFileBytes(dir / "kept.dat", std::string(kKept, sizeof kKept - 1));
    WriteFileBytes(dir / "list.txt", "kept.dat\r\n");
    WriteFileBytes(dir / "deaf.sh", std::string("#!/bin/sh\ntrap '' TERM INT HUP\n") + c.body);
    fs::permissions(dir / "deaf.sh", fs::perms::owner_all);
    s.options.directory = dir.path();
    s.options.stdoutFile = (caught / "out").string();
    s.options.stderrFile = (caught / "err").string();
    s.options.replaceEnvironment = true;
    for (const std::string& e : ProcessEnvironment())
      if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) s.options.environment.push_back(e);
    s.options.environment.push_back("COMSPEC=" + (dir / "deaf.sh").string());

    StartedProgram run(BuildPath("fenzulik"), {s.listName}, s.options);
    ASSERT_TRUE(Eventually([&] {
      std::istringstream pids(ReadFileBytes(dir / "pids"));
      s.children.clear();
      for (long pid = 0; pids >> pid;) s.children.push_back(static_cast<pid_t>(pid));
      return !s.children.empty();
    })) << "the child never started: " << ReadFileBytes(caught / "out");
    ASSERT_TRUE(Eventually([&] { return CatchesStopSignals(run.pid()); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(run.pid(), c.signo), 0);

    std::optional<RunResult> end = EndWithin(run, kBound);
    ASSERT_TRUE(end) << "still running " << kBound.count() << " s after the stop";
    EXPECT_EQ(end->exitStatus, 128 + c.signo) << ReadFileBytes(caught / "out");
    EXPECT_EQ(ReadFileBytes(dir / "kept.dat"), std::string(kKept, sizeof kKept - 1));
    for (pid_t pid : s.children)
      EXPECT_TRUE(Eventually([pid] { return !Runs(pid); }, kEndBound)) << "process " << pid << " outlived the run";
  }
}

void OnLeaseBreak(int) {}

struct LeaseCase {
  const char* name;
  const char* leased;  // the file this test holds under a write lease
  int status;
  const char* said;    // a line of the run's output
  bool freeTagged;
};

void PrintTo(const LeaseCase& c, std::ostream* os) { *os << c.name; }

class UnderALease : public ::testing::TestWithParam<LeaseCase> {};

// A write lease of this test's own keeps every other open of the file
// waiting (45 s by default). The run waits for neither kind of file: a
// listed one is passed over at once and the rest tagged; a list file ends
// the run at once as a locked file does.
TEST_P(UnderALease, AFileIsNotWaitedFor) {
  const LeaseCase& c = GetParam();
  TempDir dir;
  const std::string leasedBytes = "under a lease\r\n";
  const std::string freeBytes = "free\r\n";
  const std::string list = "leased.dat\r\nfree.dat\r\n";
  WriteFileBytes(dir / "leased.dat", leasedBytes);
  WriteFileBytes(dir / "free.dat", freeBytes);
  WriteFileBytes(dir / "list.txt", list);
  // The break is announced with SIGIO, which would end this process.
  struct sigaction quiet{}, before{};
  quiet.sa_handler = OnLeaseBreak;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGIO, &quiet, &before), 0);
  int fd = open((dir / c.leased).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    int error = errno;
    close(fd);
    sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "no write lease here: errno " << error;
  }

  RunOptions options;
  options.directory = dir.path();
  options.replaceEnvironment = true;
  for (const std::string& e : ProcessEnvironment())
    if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) options.environment.push_back(e);
  StartedProgram run(BuildPath("fenzulik"), {"list.txt"}, options);
  std::optional<RunResult> end = EndWithin(run, kEndBound);
  close(fd);
  sigaction(SIGIO, &before, nullptr);

  ASSERT_TRUE(end) << "still waiting for the lease after " << kEndBound.count() << " s";
  EXPECT_EQ(end->exitStatus, c.status) << end->out;
  EXPECT_NE(end->out.find(c.said), std::string::npos) << end->out;
  EXPECT_EQ(ReadFileBytes(dir / "leased.dat"), leasedBytes);
  EXPECT_EQ(ReadFileBytes(dir / "list.txt"), list);
  EXPECT_EQ(ReadFileBytes(dir / "free.dat"), c.freeTagged ? Tagged(freeBytes) : freeBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, UnderALease,
    ::testing::Values(LeaseCase{"listed_file", "leased.dat", 0,
                                "leased.dat\r\n  passed over: another process holds a lease on it\r\n", true},
                      LeaseCase{"list_file", "list.txt", 70, "Permission denied", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fz::testing
