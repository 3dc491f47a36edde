/*
 * Switches a terminal to byte-by-byte input for a while, starting from a copy of the modes found,
 * which PutBack sets again.
 */
#include "platform/tty_modes.h"

#include <unistd.h>

#include <cerrno>

namespace fz {

int SetTtyModes(int fd, const termios& modes) {
  for (;;) {
    int rc = tcsetattr(fd, TCSANOW, &modes);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

// A failed tcgetpgrp gives -1, which matches no process group, so the answer is false.
bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

HeldTtyModes::HeldTtyModes(int fd) : fd_(fd) { held_ = tcgetattr(fd, &found_) == 0; }

bool HeldTtyModes::SetByteByByte(cc_t minimum, SignalKeys signalKeys) {
  if (!held_) return false;
  termios modes = found_;
  tcflag_t off = ICANON | ECHO;
  if (signalKeys == SignalKeys::Off) off |= ISIG;
  modes.c_lflag &= ~off;
  // With 0 a read returns even when nothing is queued; with 1 it waits for a byte.
  modes.c_cc[VMIN] = minimum;
  modes.c_cc[VTIME] = 0;
  if (SetTtyModes(fd_, modes) != 0) return false;
  changed_ = true;
  return true;
}

void HeldTtyModes::PutBack() {
  if (!changed_) return;
  SetTtyModes(fd_, found_);
  changed_ = false;
}

}  // namespace fz
