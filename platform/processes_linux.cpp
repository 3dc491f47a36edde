#include "platform/processes.h"

namespace fz {

namespace {
class LinuxProcessesImpl final : public Processes {};
}  // namespace

Processes* LinuxProcesses() {
  static LinuxProcessesImpl processes;
  return &processes;
}

}  // namespace fz
