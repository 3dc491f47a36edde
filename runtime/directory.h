// The current directory as a whole: one run in it at a time, names
// exchanged or replaced in one step, its entries brought to stable storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fz {

// The full name of the entry of the current directory spelt exactly `name`
// (not looked up on disk); none when the current directory cannot be told.
std::optional<std::string> CurrentDirectoryEntry(std::string_view name);

// Holds the directory for this run; a second run in the same directory
// waits (with a notice) until the first has ended. A stop signal ends the
// wait as it ends the run.
void LockCurrentDirectory();
// The current directory's handle while the run holds it locked (-1 when it
// does not): names in it are taken from there.
int LockedDirectoryHandle();

enum class SwapOutcome {
  Swapped,       // each name now holds what the other held
  NotSupported,  // the file system cannot exchange names; nothing changed
  Missing,       // one of the two is no longer there; nothing changed
  Busy,          // a file system is mounted on one of them; nothing changed
};
// Exchanges the names of two entries of one directory in one step.
SwapOutcome ExchangeNames(const std::string& a, const std::string& b);
// Renames `from` over `to`, replacing it in one step.
void ReplaceName(const std::string& from, const std::string& to);
// Brings the current directory's entries (the names just exchanged) to
// stable storage; the same for another directory.
void SyncCurrentDirectory();
void SyncDirectoryOf(const std::string& path);

// What stands under the name of a directory the run keeps for itself.
enum class OwnDirectory {
  Missing,
  Own,            // a directory of this user that nobody else may write to
  NotADirectory,  // a link, a file, a device
  OtherOwner,
  OthersMayWrite,  // where the file system keeps modes
};
OwnDirectory LookAtOwnDirectory(const std::string& path);
// Makes it, for its owner alone; false when any entry of that name is there.
bool MakeOwnDirectory(const std::string& path);
// Its names; removes it once empty.
std::vector<std::string> DirectoryNames(const std::string& path);
void RemoveOwnDirectory(const std::string& path);
// Removes a name (a missing one is no failure).
void RemoveEntry(const std::string& path);
// Gives a file a further name; false where the file system keeps one name a
// file, or when any entry `to` is there.
bool LinkEntry(const std::string& from, const std::string& to);
enum class MoveOutcome { Moved, TargetThere, Missing };
// Moves a name within the file system, never over another entry.
MoveOutcome MoveEntry(const std::string& from, const std::string& to);
// Whether the current directory's file system puts changes of names on disk
// in the order they were made: a later one found there implies the earlier.
bool CurrentDirectoryKeepsNamesInOrder();
// Whether the current directory's file system keeps owners, modes and
// lasting inode numbers.
bool CurrentDirectoryKeepsUnixFacts();

}  // namespace fz
