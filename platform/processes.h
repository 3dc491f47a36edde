// Child processes: starting the command interpreter and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace fz {

struct ChildRequest {
  std::string program;                   // path of the program, taken as written (no PATH search)
  std::vector<std::string> arguments;    // after the program's own name
  std::vector<std::string> environment;  // "NAME=value" entries
};

enum class ChildOutcome {
  Ran,          // started and waited for; its exit status is not kept
  OutOfMemory,  // could not be started for want of memory or process room
  CannotStart,  // could not be started for any other reason
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts the program with the standard handles (and no other descriptor) of
  // this process and returns once it has ended.
  virtual ChildOutcome RunChild(const ChildRequest& request) = 0;
  // How the child that RunChild last started ended: its exit status, or
  // 128 + n when signal n ended it.
  virtual int LastExitStatus() = 0;
};

// How a failed start (an errno value) counts.
ChildOutcome ClassifyStartFailure(int error);

Processes* LinuxProcesses();

}  // namespace fz
