// The current directory as a whole: one run in it at a time, names
// exchanged or replaced in one step, its entries brought to stable storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fz {

// The full name of the entry of the current directory spelt exactly `name`
// (not looked up on disk); none when the current directory cannot be told.
std::optional<std::string> CurrentDirectoryEntry(std::string_view name);

// Holds the directory for this run; a second run in the same directory
// waits (with a notice) until the first has ended. A stop signal ends the
// wait as it ends the run.
void LockCurrentDirectory();

enum class SwapOutcome {
  Swapped,       // each name now holds what the other held
  NotSupported,  // the file system cannot exchange names; nothing changed
  Missing,       // one of the two is no longer there; nothing changed
};
// Exchanges the names of two entries of one directory in one step.
SwapOutcome ExchangeNames(const std::string& a, const std::string& b);
// Renames `from` over `to`, replacing it in one step.
void ReplaceName(const std::string& from, const std::string& to);
// Brings the current directory's entries (the names just exchanged) to
// stable storage, then lets the kept files go.
void SyncCurrentDirectory();

// Whether the current directory's file system puts names and link counts on
// disk in order, so that a file may be built unnamed and linked after its
// data is durable.
bool CurrentDirectoryKeepsLinksInOrder();

// Closes a channel whose file has lost a name, or will lose it to the next
// delete, since the last flush, but keeps the file itself open until the
// next flush: where the file system has no journal, its blocks freed before
// the names that moved it are durable could be reused by another file while
// the name on disk still points at it. A flush comes as soon as the kept
// files reach a batch (fewer where handles are short), so the run never
// runs out of them.
void CloseChannelKeepingFile(std::int16_t number);
// At the run's end: the kept files' flush, failures not raised, and their
// close.
void SettleKeptFiles();
// Forgets the batch and closes the kept files without a flush.
void LetKeptFilesGo();

}  // namespace fz
