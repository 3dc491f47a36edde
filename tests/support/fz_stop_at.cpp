// A small program of the test suite: runs a program and stops it on entering
// its Nth system call (the exec that starts it is the first).
//   fz_stop_at N SIGNAL RECORD PROGRAM [ARG...]
// SIGKILL ends it there and then, before the call is made. Any other signal
// is sent to it as it enters the call, which then runs (or is cut short if
// it would wait), and the program is left to run on untraced and to take the
// signal as it would from anyone. Only that process's calls are counted, not
// those of processes it starts. RECORD gets "stopped N NR" (NR: the call's
// number), or "ended K" when the program ended after K calls without
// reaching the Nth. Ends with the program's status, or 128 + the signal that
// ended it. strace's own count of injections is kept for each call's name
// apart, so it cannot stop a run at its Nth call of any kind.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/traced.h"

namespace {

using fz::testing::StatusOf;

int Fail(const std::string& what) {
  std::fprintf(stderr, "fz_stop_at: %s: %s\n", what.c_str(), std::strerror(errno));
  return 2;
}

int SignalNamed(const std::string& name) {
  const std::string bare = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
  for (int sig = 1; sig < NSIG; ++sig) {
    const char* abbrev = sigabbrev_np(sig);
    if (abbrev && bare == abbrev) return sig;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: fz_stop_at N SIGNAL RECORD PROGRAM [ARG...]\n");
    return 2;
  }
  const long stopAt = std::strtol(argv[1], nullptr, 10);
  const int sig = SignalNamed(argv[2]);
  if (stopAt < 1 || sig == 0) {
    std::fprintf(stderr, "fz_stop_at: no call %s or no signal %s\n", argv[1], argv[2]);
    return 2;
  }
  FILE* record = std::fopen(argv[3], "w");
  if (!record) return Fail(argv[3]);

  // The program must not outlive us while it is held.
  pid_t pid =
      fz::testing::StartTraced(argv + 4, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  if (pid < 0) return Fail("the start");
  int status = 0;
  long calls = 0;
  int pass = 0;  // a signal for the program to take as it resumes
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) < 0) return Fail("resume");
    pass = 0;
    if (waitpid(pid, &status, 0) < 0) return Fail("wait");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      std::fprintf(record, "ended %ld\n", calls);
      std::fclose(record);
      return StatusOf(status);
    }
    if (!WIFSTOPPED(status)) continue;
    const int stop = WSTOPSIG(status);
    if (stop != (SIGTRAP | 0x80)) {
      // An exec's own stop is ours; any other signal is the program's.
      if (stop != SIGTRAP || (status >> 16) != PTRACE_EVENT_EXEC) pass = stop;
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return Fail("the call");
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || ++calls < stopAt) continue;
    std::fprintf(record, "stopped %ld %llu\n", calls, static_cast<unsigned long long>(info.entry.nr));
    std::fclose(record);
    if (sig == SIGKILL) {
      kill(pid, SIGKILL);
    } else {
      syscall(SYS_tgkill, pid, pid, sig);
      ptrace(PTRACE_DETACH, pid, nullptr, 0);
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return StatusOf(status);
  }
}
