// Test support for the small programs that hold another under ptrace: its
// start, stopped before its first call, and the status it ends with.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fz::testing {

// Starts argv[0] with `argv`, traced with `options`, and leaves it stopped
// before its exec; -1 when that failed (errno says why).
inline pid_t StartTraced(char** argv, long options) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
  return pid;
}

// A program's end as a shell gives it: its status, or 128 + its signal.
inline int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 2;
}

}  // namespace fz::testing
