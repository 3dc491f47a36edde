// Asking the system again when a call was interrupted (EINTR).
#pragma once

#include <cerrno>

namespace fz {

// The run's handlers go in without SA_RESTART, so any call may come back
// with EINTR before it did anything; this repeats it until it succeeds or
// fails otherwise. Not for a wait that a stop signal must be able to end.
template <class Call>
long Retry(Call call) {
  for (;;) {
    long rc = call();
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace fz
