// A small program of the test suite: runs a program, and every process it
// starts, under ptrace; as one of them enters the Nth flush (counted over them
// all), runs a shell command while that process is held there, then lets it
// go on. A flush made slow at will, with no timing.
//   fz_at_flush N COMMAND RECORD PROGRAM [ARG...]
// The flushes: fdatasync, fsync, syncfs, sync_file_range, and an
// io_uring_enter that submits (the tool's ring carries flushes only; an enter
// that only waits for them is not counted, so the count does not depend on
// how soon they end). COMMAND runs under /bin/sh, its
// output to our standard error, so that the program's standard output stays
// its own. RECORD gets "held N CALL STATUS" (the command's exit status) when
// the Nth came, and "flushes K" once every process has ended. Ends with the
// program's status, or 128 + the signal that ended it.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tests/support/traced.h"

namespace {

using fz::testing::StatusOf;

int Fail(const std::string& what) {
  std::fprintf(stderr, "fz_at_flush: %s: %s\n", what.c_str(), std::strerror(errno));
  return 2;
}

const char* FlushNamed(unsigned long long nr) {
  switch (nr) {
    case SYS_fdatasync:
      return "fdatasync";
    case SYS_fsync:
      return "fsync";
    case SYS_syncfs:
      return "syncfs";
    case SYS_sync_file_range:
      return "sync_file_range";
    case SYS_io_uring_enter:
      return "io_uring_enter";
    default:
      return nullptr;
  }
}

int RunCommand(const char* command) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(2, 1);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return StatusOf(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: fz_at_flush N COMMAND RECORD PROGRAM [ARG...]\n");
    return 2;
  }
  const long at = std::strtol(argv[1], nullptr, 10);
  if (at < 1) {
    std::fprintf(stderr, "fz_at_flush: no flush %s\n", argv[1]);
    return 2;
  }
  const char* command = argv[2];
  FILE* record = std::fopen(argv[3], "w");
  if (!record) return Fail(argv[3]);

  // Every process and thread it starts is followed; none outlives us held.
  pid_t pid =
      fz::testing::StartTraced(argv + 4, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                                             PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  if (pid < 0) return Fail("the start");
  int status = 0;
  if (ptrace(PTRACE_SYSCALL, pid, nullptr, 0) < 0) return Fail("resume");
  // A process first seen here stops first on the SIGSTOP that attached it.
  std::set<pid_t> seen{pid};
  long flushes = 0;
  int programStatus = 2;
  for (;;) {
    pid_t p = waitpid(-1, &status, __WALL);
    if (p < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) break;
      return Fail("wait");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (p == pid) programStatus = StatusOf(status);
      seen.erase(p);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int stop = WSTOPSIG(status);
    int pass = 0;  // a signal for the process to take as it resumes
    if (!seen.count(p)) {
      seen.insert(p);
      if (stop != SIGSTOP) pass = stop;
    } else if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, p, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const char* name = FlushNamed(info.entry.nr);
        if (name && info.entry.nr == SYS_io_uring_enter && info.entry.args[1] == 0) name = nullptr;
        if (name && ++flushes == at) {
          const int ran = RunCommand(command);
          std::fprintf(record, "held %ld %s %d\n", flushes, name, ran);
          std::fflush(record);
        }
      }
    } else if (stop != SIGTRAP || (status >> 16) == 0) {
      // An event's stop (fork, clone, exec) is ours; any other signal is the
      // process's.
      pass = stop;
    }
    // One that has just been killed cannot be resumed; its end comes next.
    ptrace(PTRACE_SYSCALL, p, nullptr, pass);
  }
  std::fprintf(record, "flushes %ld\n", flushes);
  std::fclose(record);
  return programStatus;
}
