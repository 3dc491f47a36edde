// Where a stop signal ends the run: the points between the tool's statements
// and the waits of the services.
#pragma once

namespace fz {

// Called by the tool's loops between statements: when a stop signal
// (SIGINT, SIGTERM, SIGHUP) has arrived, ends the run in order with no
// report and no key prompt, exit status 128 + the signal's number. The
// screen is drawn again here after a resize or a suspended run's resume.
void PollStopRequest();

// From the close-down on a stop signal no longer ends the run; each start-up
// lets it again.
void IgnoreStopRequests(bool ignore);

}  // namespace fz
