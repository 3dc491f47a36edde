#include "platform/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/stop_wait.h"

namespace fz {

ChildOutcome ClassifyStartFailure(int error) {
  return error == ENOMEM || error == EAGAIN ? ChildOutcome::OutOfMemory : ChildOutcome::CannotStart;
}

namespace {

std::vector<char*> Vector(std::vector<std::string>& words) {
  std::vector<char*> v;
  v.reserve(words.size() + 1);
  for (std::string& w : words) v.push_back(w.data());
  v.push_back(nullptr);
  return v;
}

// Whether this process is the foreground of the terminal its standard
// handles reach: the child then stays in its group, so that it can use the
// terminal and the terminal's Ctrl-C reaches it as it reaches us.
bool ForegroundOfTerminal() {
  for (int fd = 0; fd <= 2; ++fd)
    if (isatty(fd) == 1 && tcgetpgrp(fd) == getpgrp()) return true;
  return false;
}

// How long a child may take to end once a stop is passed on to it.
constexpr int kStopGraceSeconds = 5;

// Whether the child ends within the grace, by its descriptor when there is
// one, else by looking every few milliseconds; it is not reaped here.
bool EndsWithinGrace(pid_t pid, int handle) {
  timespec now{}, until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += kStopGraceSeconds;
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (until.tv_sec - now.tv_sec) * 1000LL + (until.tv_nsec - now.tv_nsec) / 1000000;
    if (handle >= 0) {
      // Further stops interrupt the poll; they change nothing.
      pollfd ended{handle, POLLIN, 0};
      int rc = poll(&ended, 1, left > 0 ? static_cast<int>(left) : 0);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    } else {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        return true;
      timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    if (left <= 0) return false;
  }
}

// Waits until the child has ended; a stop signal meanwhile is passed on to
// it (to its whole group when it has one of its own, so that what it started
// ends too). One that has not ended within the grace is killed the same way:
// a child that ignores the stop does not keep the run alive.
// The child's exit status, or 128 + the signal that ended it.
int WaitForChild(pid_t pid, bool ownGroup) {
  const pid_t whom = ownGroup ? -pid : pid;
  bool passed = false;
  auto passOn = [&] {
    kill(whom, PendingStopSignal());
    passed = true;
  };
  // A descriptor for the child lets the wait and a stop meet without a gap.
  int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  bool reaped = false;
  if (handle >= 0) {
    pollfd ended{handle, POLLIN, 0};
    if (WaitUnlessStopped(&ended, nullptr) == WaitResult::Stopped) passOn();
  } else {
    while (!passed) {
      if (waitpid(pid, &status, 0) == pid) {
        reaped = true;
        break;
      }
      if (errno != EINTR) break;
      if (PendingStopSignal() != 0) passOn();
    }
  }
  if (passed && !reaped && !EndsWithinGrace(pid, handle)) kill(whom, SIGKILL);
  if (handle >= 0) close(handle);
  while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

class LinuxProcessesImpl final : public Processes {
 public:
  ChildOutcome RunChild(const ChildRequest& request) override {
    std::vector<std::string> argWords{request.program};
    argWords.insert(argWords.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> envWords = request.environment;
    std::vector<char*> argv = Vector(argWords);
    std::vector<char*> envp = Vector(envWords);

    // Only the standard handles go to the child, whatever else is open without
    // close-on-exec.
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return ClassifyStartFailure(rc);
    posix_spawnattr_t attributes;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return ClassifyStartFailure(rc);
    }
    // Away from a terminal the child leads a group of its own, which a stop
    // reaches whole.
    const bool ownGroup = !ForegroundOfTerminal();
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0 && ownGroup) rc = posix_spawnattr_setpgroup(&attributes, 0);
    if (rc == 0 && ownGroup) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    if (rc == 0) {
      do {
        rc = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
      } while (rc == EINTR);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return ClassifyStartFailure(rc);

    lastStatus_ = WaitForChild(pid, ownGroup);
    return ChildOutcome::Ran;
  }

  int LastExitStatus() override { return lastStatus_; }

 private:
  int lastStatus_ = 0;
};

}  // namespace

Processes* LinuxProcesses() {
  static LinuxProcessesImpl processes;
  return &processes;
}

}  // namespace fz
