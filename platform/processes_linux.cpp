#include "platform/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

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

// Waits until the child has ended; a stop signal meanwhile is passed on to
// it (to its whole group when it has one of its own, so that what it started
// ends too) and the child is then waited for to the end.
// The child's exit status, or 128 + the signal that ended it.
int WaitForChild(pid_t pid, bool ownGroup) {
  bool passed = false;
  auto passOn = [&] {
    kill(ownGroup ? -pid : pid, PendingStopSignal());
    passed = true;
  };
  // A descriptor for the child lets the wait and a stop meet without a gap.
  int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (handle >= 0) {
    pollfd ended{handle, POLLIN, 0};
    if (WaitUnlessStopped(&ended, nullptr) == WaitResult::Stopped) passOn();
    close(handle);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
    if (!passed && PendingStopSignal() != 0) passOn();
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
