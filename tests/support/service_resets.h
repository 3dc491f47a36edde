// Test support: every run-time service put back to its state before the
// start-up, since tests run many runs in one process. The services define
// these beside the state they clear; the program itself never calls them.
#pragma once

namespace fz {

void ResetStartUp();
void ResetErrorState();
void ResetTextRoom();
void ResetConsole();
void ResetDisplay();
void ResetChannels();
// Closes the held work list (the end of the process does it too).
void ReleaseHeldFile();
// Forgets what was asked once per run (the standard streams).
void ResetCopyChannels();
// Lets the directory go (the end of the process does it too).
void UnlockCurrentDirectory();

inline void ResetServices() {
  ResetStartUp();
  ResetErrorState();
  ResetTextRoom();
  ResetConsole();
  ResetDisplay();
  ResetChannels();
  ReleaseHeldFile();
  ResetCopyChannels();
  UnlockCurrentDirectory();
}

}  // namespace fz
