// A stop signal never leaves a file half-tagged: whenever it lands, each file
// holds its former bytes or "%AO" and them, and the run ends in order.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// A file of /proc, empty when its process is gone meanwhile (reading it then
// fails with ESRCH, which the stream library turns into an exception).
std::string ProcFile(const fs::path& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// Whether both stop signals are caught yet, from the kernel's own record.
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // Whatever the test runner ignores or blocks, the tool starts with defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);

  std::string program = BuildPath("fenzulik");
  std::vector<std::string> argStore{program, "list.txt"};
  std::vector<std::string> envStore;
  for (const std::string& e : ProcessEnvironment())
    if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) envStore.push_back(e);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  for (auto& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  Stopped s;
  EXPECT_EQ(rc, 0);
  if (rc != 0) return s;

  // A signal before the handlers are in kills any program; that is not ours.
  int status = 0;
  bool ended = false;
  while (!CatchesStopSignals(pid)) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!ended) {
    std::this_thread::sleep_for(after);
    kill(signo == SIGINT ? -pid : pid, signo);
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  if (WIFEXITED(status)) s.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  // An interpreter that outlived the tool could still move a file; it is
  // waited out (or ended) so that what is checked is the final state.
  for (int waits = 0; GroupRuns(pid); ++waits) {
    s.leftChildren = true;
    if (waits == 10'000) kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

TEST(ToolSignals, StopAtAnyInstantLeavesEachFileWholeOrWhollyTagged) {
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
    EXPECT_TRUE(bigAfter == big || bigAfter == "%AO" + big)
        << "big.bin holds " << bigAfter.size() << " bytes";
    std::string smallAfter = ReadFileBytes(dir / "small.txt");
    EXPECT_TRUE(smallAfter == small || smallAfter == "%AO" + small) << smallAfter;
    EXPECT_EQ(ReadFileBytes(dir / "list.txt"), list);
    // The holding file, when there is one, is the former content of a file.
    if (fs::exists(dir / "TEMP.TMP")) {
      std::string held = ReadFileBytes(dir / "TEMP.TMP");
      EXPECT_TRUE(held == big || held == small) << "TEMP.TMP holds " << held.size() << " bytes";
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    for (const char* scratch : {"TEMP.DIR", "TEMP.TMP"}) names.erase(scratch);
    EXPECT_EQ(names, (std::set<std::string>{"big.bin", "list.txt", "small.txt"}));
  }
}

}  // namespace
}  // namespace fz::testing
