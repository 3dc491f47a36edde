// fz_stepsync DIRECTORY PROGRAM [ARG...]
//
// Runs PROGRAM, and every process it starts, under ptrace, and flushes the
// file system that holds DIRECTORY (syncfs) after each system call any of
// them makes, before it goes on. Recorded at the block level, the run then
// has a flush between every two calls: whatever the program had handed the
// kernel by then may be what a crash finds on the disk.
// Ends as PROGRAM ended (128 + the signal that killed it).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fz_stepsync: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool AtSyscallExit(pid_t pid) {
  __ptrace_syscall_info info{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
  return info.op == PTRACE_SYSCALL_INFO_EXIT;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fz_stepsync DIRECTORY PROGRAM [ARG...]\n");
    return 2;
  }
  // Close-on-exec: the program must not see one more open file than it would.
  int fs = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fs < 0) Fail(argv[1]);

  pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) Fail("PTRACE_TRACEME");
    ::raise(SIGSTOP);
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "fz_stepsync: %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) Fail("the program did not stop to be traced");
  // EXITKILL: a tracer stopped by the run's timeout takes the program along.
  long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                 PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, options) != 0) Fail("PTRACE_SETOPTIONS");
  if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) Fail("PTRACE_SYSCALL");

  std::set<pid_t> seen{child};  // a process or thread not yet seen starts with a stop of its own
  int result = 1;
  for (;;) {
    pid_t pid = ::waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) break;
      Fail("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      seen.erase(pid);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = 0;
    int stop = WSTOPSIG(status);
    bool first = seen.insert(pid).second;
    if (stop == (SIGTRAP | 0x80)) {
      // On the way out of a call: what it changed goes to the disk now.
      if (AtSyscallExit(pid) && ::syncfs(fs) != 0) Fail("syncfs");
    } else if (status >> 16 != 0) {
      // A fork, clone, vfork or exec: the new process is traced already.
    } else if (first && stop == SIGSTOP) {
      // The stop a new traced process starts with.
    } else {
      siginfo_t info;
      // A stop of the whole group is not kept: the run goes on to its end.
      if (::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0) signal = stop;
    }
    // The process may have been killed meanwhile: its end comes next.
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0 && errno != ESRCH) Fail("PTRACE_SYSCALL");
  }
  return result;
}
