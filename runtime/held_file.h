// A file the run holds by one descriptor from its making to its end, so that
// what is written to it and read back is that file whatever becomes of its
// name: the work list, appended to by every listing and then walked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fz {

// Whether a file is this user's alone to write, where the file system keeps
// owners and modes: another user's, or one that others may write (its
// others' write bit; its group's, unless the group is the user's own alone
// and no access list widens it), is not.
enum class Ownership { Own, OtherOwner, OthersMayWrite };
// As the entry of exactly that name shows it, no link followed; a missing
// one is Own (it is made so).
Ownership OwnershipOfName(const std::string& fullName);

// Makes or opens the regular file whose full name is `fullName`, spelt
// exactly so (no link followed), empties it and writes `firstBytes`. From
// then on the bundled commands' appending redirections to `target`, as
// written after ">>", go through that descriptor. A file that is not Own,
// as its descriptor shows it, is closed again untouched and not held, and
// that is returned. PathFileAccessError for a link or anything but a
// regular file there; a failed open or write raises as a channel's would.
Ownership HoldFile(const std::string& fullName, std::string_view target, std::string_view firstBytes);
// The held descriptor for an appending redirection to `target`; -1 when
// no file is held under that name.
int HeldTarget(std::string_view target);
// The held descriptor itself; -1 when nothing is held.
int HeldHandle();
// Whether the name is still exactly the held file: the entry itself (no link
// followed), a regular file, of the held file's device and inode.
bool HeldNameIsHeld();
// After a command that may have appended to it: the name must still be the
// held file (a link, or another file put in its place, is not) and the file
// must end in a whole line (CR LF), else PathFileAccessError. Returns its
// length, all of it whole lines.
std::uint64_t CheckHeldFile();
// The held file's length, as the descriptor sees it.
std::uint64_t HeldFileSize();
// The held file read line by line on channel `number`, from its start and
// through the held descriptor; closing the channel leaves it held.
void OpenHeldForLines(std::int16_t number);
// Closes it (the end of the process does it too).
void ReleaseHeldFile();

}  // namespace fz
