// The terminal's own signals: a stop from the keyboard (SIGTSTP), going on
// after a stop (SIGCONT) and a new window size (SIGWINCH). Installed and put
// back with the run's other handlers.
#pragma once

namespace fz {

// A SIGTSTP ignored on entry stays ignored.
void InstallTerminalHandlers();
void RestoreTerminalHandlers();

// Whether a resize or a stop has come that Terminal::Disturbed has not yet
// been asked about; it stays set. Async-signal-safe.
bool TerminalDisturbedPending();

}  // namespace fz
