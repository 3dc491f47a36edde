#include "platform/processes.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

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
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (rc == 0) {
      do {
        rc = posix_spawn(&pid, request.program.c_str(), &actions, nullptr, argv.data(), envp.data());
      } while (rc == EINTR);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return ClassifyStartFailure(rc);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) break;
    }
    lastStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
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
