// Which run-time error a failure of the file layer raises: one table for
// each operation that can meet one, looked up by one function. What the
// operation does instead of raising (tries again with less access, makes a
// missing file, answers "not there") is its own code's business; so is a
// stop signal that ended a wait, which ends the run before any table is
// asked.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "runtime/run_errors.h"

namespace fz {

enum class FileOperation : std::uint8_t {
  // A channel's open, by its mode: Input; Output and Append; Random and
  // Binary. A missing file is Input's failure; the other modes make it.
  OpenInput,
  OpenOutput,
  OpenRandom,
  // The making of a missing file for those two, and the open after it.
  CreateOutput,
  CreateRandom,
  ReopenOutput,
  ReopenRandom,
  // The copy services' opens, makings and links of a file.
  OpenForCopy,
  // The work list's open (made when missing).
  OpenHeld,
  // The facts of a handle just opened for a channel; of the work list.
  DescribeOpened,
  DescribeHeld,
  // A read, a cut or another call on a file's handle.
  Transfer,
  // A write, a flush to disk or a close of a file: a full disk counts here.
  Store,
  // Any of those on a character device, where every failure but a fault of
  // the device itself is a Device I/O error.
  DeviceTransfer,
  // Moving a file position.
  Position,
  // The current directory's names: their exchange or replacement, their
  // flush, the one-run lock.
  Name,
};

// The error `failure` raises in `operation` (never None for a failure).
RunError RunErrorFor(FileOperation operation, FileFailure failure);

}  // namespace fz
