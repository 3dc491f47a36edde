/*
 * Bundles pointers to the four Linux layer objects into one Platform, which owns none.
 */
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace fz {

Platform LinuxPlatform() {
  return Platform{LinuxSystem(), LinuxTerminal(), LinuxFileSystem(), LinuxProcesses()};
}

}  // namespace fz
