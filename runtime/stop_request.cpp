#include "runtime/stop_request.h"

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/console.h"
#include "runtime/error.h"

namespace fz {

namespace {

// Set once the close-down has begun: a stop signal no longer ends the run.
bool gCloseDownBegun = false;

}  // namespace

FZ_SERVICE void PollStopRequest() {
  FZ_TOOL_CALL();
  if (gCloseDownBegun) return;
  ConsoleFollowTerminal();
  int signal = Os().system->StopSignal();
  if (signal == 0) return;
  throw RunEnd{.kind = RunEnd::Kind::Signal, .signal = signal};
}

void IgnoreStopRequests(bool ignore) { gCloseDownBegun = ignore; }

}  // namespace fz
