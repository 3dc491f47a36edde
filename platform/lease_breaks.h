// Lease breaks as the system announces them (SIGIO naming the held handle):
// the signal handler notes them, so that a copy loop can see a waiting writer
// without asking the system at every transfer.
#pragma once

namespace fz {

// From the handler: the handle the break names, or -1 when the signal names
// none.
void NoteLeaseBreak(int fd) noexcept;
// Whether a break was noted for `fd` since it was last forgotten.
bool LeaseBreakNoted(int fd) noexcept;
void ForgetLeaseBreak(int fd) noexcept;
// Whether some break could not be noted for its handle (none named, or one
// beyond the noted ones): the system must then be asked.
bool UnnamedLeaseBreak() noexcept;
// Whether the process's handler notes breaks at all: set while it is
// installed. Without it only the system can be asked.
void NoteLeaseBreaksHandled(bool handled) noexcept;
bool LeaseBreaksHandled() noexcept;

}  // namespace fz
