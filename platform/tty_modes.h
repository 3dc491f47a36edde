// A terminal's line modes: set, changed for reading byte by byte, and put back as found.
#pragma once

#include <termios.h>

namespace fz {

// Sets `fd`'s modes at once, again when a signal cuts the call short; returns
// what tcsetattr does. Async-signal-safe.
int SetTtyModes(int fd, const termios& modes);

// Changing modes from a background process group would stop the process.
// Async-signal-safe.
bool InForeground(int fd);

// The modes `fd` has when this is made, put back when it ends (or earlier,
// by PutBack) if they were changed meanwhile.
class HeldTtyModes {
 public:
  explicit HeldTtyModes(int fd);
  ~HeldTtyModes() { PutBack(); }
  HeldTtyModes(const HeldTtyModes&) = delete;
  HeldTtyModes& operator=(const HeldTtyModes&) = delete;

  enum class SignalKeys { Keep, Off };
  // Input byte by byte without echo: line editing and echo off, the signal
  // keys too when asked; a read waits for `minimum` bytes, or returns at once
  // with 0. False when `fd` has no modes or they cannot be set.
  bool SetByteByByte(cc_t minimum, SignalKeys signalKeys);
  void PutBack();

 private:
  int fd_;
  termios found_{};
  bool held_ = false;
  bool changed_ = false;
};

}  // namespace fz
