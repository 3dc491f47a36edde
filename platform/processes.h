// Child processes: starting the command interpreter and waiting for it.
#pragma once

namespace fz {

class Processes {
 public:
  virtual ~Processes() = default;
};

Processes* LinuxProcesses();

}  // namespace fz
