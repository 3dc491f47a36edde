// Channels for copying a file in place: the file opened where it lies, its
// new copy created beside it, writers held back meanwhile, and the copy given
// the file's owner, extended attributes, bits and durability.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace fz {

// Brings a channel's data to stable storage (buffered output first), sets its
// file's permission bits, tells what its file is.
// BadFileNameOrNumber when the number names no channel; failures as for
// transfers.
void SyncChannel(std::int16_t number);
void SetChannelPermissions(std::int16_t number, unsigned bits);
// Gives the channel's file to this owner and group; false when the system
// refuses (only root may give a file away). Raises BadFileNameOrNumber only.
bool SetChannelOwner(std::int16_t number, std::uint32_t owner, std::uint32_t group);
FileFacts ChannelFileFacts(std::int16_t number);
// The facts of the channel's file as they were when it was opened (or made).
FileFacts ChannelOpenFacts(std::int16_t number);
enum class AttributesKept {
  All,
  NotTheAccessList,   // the system refused to set (or take off) the access list
  NotEveryAttribute,  // or another attribute, or to tell them
};
// Gives the file of channel `to` the extended attributes of the file of
// channel `from`, and no others: the access list among them
// (system.posix_acl_access), so that a list the copy inherited from its
// directory is replaced, or taken off where the file has none. Setting an
// access list sets the group bits, so the permission bits come after it.
// Device faults raise as for transfers; a refusal is only told.
// `copyHas`, when given, holds the names of the attributes the copy has, when
// known, and gets them when not: a caller whose new files all get the same
// ones lists them once. `touched`, when given, is set when the copy's
// attributes were changed.
AttributesKept CopyChannelAttributes(std::int16_t from, std::int16_t to,
                                     std::optional<std::vector<std::string>>* copyHas = nullptr,
                                     bool* touched = nullptr);
// Whether a file is this process's own standard output or standard error.
bool IsStandardStreamFile(const FileFacts& file);
// Opens the existing file of a full name as a Binary channel for reading
// only; never creates one and never waits. Nothing is opened when it is
// missing or another process holds it under a lease (which that process is
// then asked to give up).
enum class ReadOpen { Opened, Missing, Leased };
ReadOpen OpenChannelToRead(const std::string& fullName, std::int16_t number);
enum class WriterHold {
  Held,         // anyone who opens the file to write waits, and is seen waiting
  InUse,        // someone has it open for writing now
  Unavailable,  // the system offers no such hold here; nothing changed
};
// Asks the system to hold back whoever opens the channel's file to write.
WriterHold HoldChannelAgainstWriters(std::int16_t number);
// Whether someone waits to open a held channel's file for writing, as far as
// the system has told this process (the lease-break signal): it asks the
// system nothing until a break has come, so a copy can look before every
// transfer. Where that signal has no handler the system is asked each time.
bool ChannelWriterAnnounced(std::int16_t number);
// Copies the next `count` bytes of channel `from`'s file into channel `to`'s
// file, each at its channel's position, by the file layer (within the
// system where that is fastest); both positions move past what was copied.
// True when all were copied. False when fewer were (the end of the data as
// the system sees it) or the system will not copy between these files
// (nothing copied): the binary transfers go on from there and find the end.
// BadFileMode unless both are Binary; a full disk or a size limit discards
// `to` and raises DiskFull, other failures raise as the binary writes do.
bool CopyChannelInSystem(std::int16_t from, std::int16_t to, std::int32_t count);
// Creates a new file of a full name as a Binary channel, open for reading
// and writing whatever the umask, its bits at most the owner's read and
// write. False, with nothing opened or created, when any entry of that name
// is there.
bool OpenNewChannel(const std::string& fullName, std::int16_t number, unsigned mode = 0600);
// Brings the data of every channel set aside under these numbers (`bytes`
// in all) to stable storage, then closes them. Where the system holds little
// unsynced data besides, one flush of their file system does it, the
// cheapest way; else one flush a file, all asked for at once, so that they
// share the system's flushes and wait for no other process's data. Failures
// as for SyncChannel.
void SyncAndCloseChannelsSetAside(const std::vector<int>& aside, std::uint64_t bytes);
// How many more files the process could open now.
int SpareHandles();

}  // namespace fz
