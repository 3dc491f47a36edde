// Lease breaks as the system announces them (SIGIO, naming no handle): the
// signal handler notes that one came, so that a copy loop can see a waiting
// writer without asking the system at every transfer.
#pragma once

namespace fz {

// From the handler.
void NoteLeaseBreak() noexcept;
// Whether the process's handler notes breaks at all: set while it is
// installed. Without it only the system can be asked.
void NoteLeaseBreaksHandled(bool handled) noexcept;

}  // namespace fz
