// How the Linux file layer sorts an errno into the failures of files.h: one
// table that every call shares, and ahead of it the rows of the calls where
// an errno means something of their own (EINVAL from an exchange of names:
// no exchange here).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/files.h"

namespace fz {

// The kind of call that failed, as far as it changes what an errno means.
enum class ErrnoCall : std::uint8_t {
  Name,        // a call on a path: for ENOENT, which part is missing
  Create,      // an entry made: a full disk or quota leaves no room for it
  Write,       // data stored through a handle
  Other,       // any other call on a handle
  HeldOpen,    // a name opened without following a link: a link is refused
  HeldCreate,  // the same name made
  Link,        // a further name given to a file: refused where there are none
  Exchange,    // two names exchanged in one step: refused where there is none
  CopyStart,   // a copy within the system, before anything was copied
  Sync,        // a handle's data or a directory brought to stable storage
  Close,
  Attribute,  // extended attributes
  Lease,      // a read lease taken
  Lock,       // the one-run lock taken
};

// The failure behind `error` from a call of kind `call`. Only for ENOENT on
// a path is `parentIsDirectory` asked: yes means the file is missing, no a
// directory part.
FileFailure FailureOfErrno(int error, ErrnoCall call, const std::function<bool()>& parentIsDirectory = {});

}  // namespace fz
