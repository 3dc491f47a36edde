// Waiting that a stop signal (SIGINT, SIGTERM, SIGHUP) ends, for the Linux
// layer's own waits: a device or FIFO that has no data yet, a child process.
#pragma once

#include <poll.h>
#include <time.h>

namespace fz {

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits for `fd` (or only for the time, when it is null; without a time, for
// as long as it takes) such that a stop signal arriving at any moment, even
// just before the wait, ends it.
WaitResult WaitUnlessStopped(pollfd* fd, const timespec* timeout);

// The first stop signal received since the handlers went in, else 0.
int PendingStopSignal();

}  // namespace fz
