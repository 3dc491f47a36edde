#include "runtime/startup.h"

#include <string>

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace fz {

ServiceHookLists ServiceHooks;

namespace {

void FillServiceHooks() {
  ServiceHooks = {};
  ServiceHooks.EarlyStartHooks.Slot(1) = [] { ConsoleStart(); };
  ServiceHooks.EarlyStartHooks.Slot(4) = [] { ConsoleSettleRedirection(); };
  ServiceHooks.CloseHooks.Slot(1) = [] { CloseAllChannels(); };
  ServiceHooks.FinalHooks.Slot(2) = [] { ConsoleEnd(); };
}

}  // namespace

void EchoNo87() {
  for (const std::string& entry : Os().system->Environment()) {
    if (entry.compare(0, 5, "NO87=") != 0) continue;
    std::size_t start = entry.find_first_not_of(' ', 5);
    if (start == std::string::npos) return;
    std::string line = entry.substr(start) + "\r\n";
    Os().system->WriteStdout(line.data(), line.size());
    return;
  }
}

void StartUp(void (*mainProgram)()) {
  try {
    EchoNo87();
    FillServiceHooks();
    RunHooks(ServiceHooks.EarlyStartHooks);
    RunHooks(ServiceHooks.LateStartHooks);
    mainProgram();
    PendingErrorNumber = 0;
  } catch (const RunEnd&) {
  }
  CloseDown();
}

void EndProgram() {
  PendingErrorNumber = 0;
  throw RunEnd{};
}

void CloseDown() {
  for (;;) {
    try {
      RunHooks(ServiceHooks.CloseHooks);
      break;
    } catch (const RunEnd&) {
      // A channel that failed to close was discarded and reported; go on with the rest.
    }
  }
  int status = PendingErrorNumber <= 255 ? PendingErrorNumber : 0;
  if (PendingErrorNumber != kPendingFatalStartup) {
    RunHooks(ServiceHooks.CloseHooks);
    RunHooks(ServiceHooks.FinalHooks);
  } else {
    status = 1;
  }
  Os().system->Exit(status);
  __builtin_unreachable();
}

void ResetServices() {
  ServiceHooks = {};
  ResetErrorState();
  ResetTextRoom();
  ResetConsole();
  ResetChannels();
}

}  // namespace fz
