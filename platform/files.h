// File services: the seam through which channels reach files, so that every
// failure a real system gives can be injected in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fz {

// What the system reports when a file call fails, already sorted the way the
// channel rules need it (the errno behind it is the real layer's business).
enum class FileFailure : std::uint8_t {
  None,
  FileNotFound,  // the last component is missing
  PathNotFound,  // a directory part is missing or no directory
  AccessDenied,
  SharingViolation,  // a lock or a busy executable stands in the way
  TooManyFiles,
  NotEnoughMemory,
  DiskFull,        // a write, sync or close could not store everything
  DirectoryFull,   // no room for another entry at a create
  WriteProtected,  // hardware-like faults from here on
  IoError,
  UnknownUnit,
  NameTooLong,
  AlreadyExists,
  NotSupported,  // the file system cannot do this (an exchange of names)
  Interrupted,   // a stop signal ended a wait (an open, a read of a FIFO)
  Other,
};

using FileHandle = int;

enum class Access : std::uint8_t { Read, Write, ReadWrite };

struct TransferResult {
  std::size_t count = 0;  // bytes moved before any failure
  FileFailure failure = FileFailure::None;
};

// What a name or a handle refers to.
struct FileFacts {
  FileFailure failure = FileFailure::None;  // FileNotFound etc. when it does not exist
  bool regular = false;
  bool directory = false;
  bool charDevice = false;
  bool terminal = false;      // a character device that is a terminal
  bool symbolicLink = false;  // only when the link itself was asked for
  unsigned permissions = 0;   // the low twelve mode bits
  std::uint32_t owner = 0;    // user and group ids
  std::uint32_t group = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last change of the content, in nanoseconds
  std::int64_t changed = 0;   // last change of the content or of any fact (ctime), in nanoseconds
  bool exists() const { return failure == FileFailure::None; }
};

struct OpenResult {
  OpenResult(FileHandle h = -1, FileFailure f = FileFailure::None,
             std::optional<FileFacts> known = std::nullopt)
      : handle(h), failure(f), facts(known) {}
  FileHandle handle;
  FileFailure failure;
  // What the open learnt of the file, when it asked: spares asking again.
  std::optional<FileFacts> facts;
};

// Whether two facts, both of an existing entry, are of one file.
inline bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.exists() && b.exists() && a.device == b.device && a.inode == b.inode;
}

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file; never creates, never shortens. A directory is
  // refused as AccessDenied. An open to read never waits: a FIFO opens at
  // once (its reads wait for a writer's data), and a file that another
  // process holds under a lease is refused as SharingViolation.
  virtual OpenResult Open(const std::string& path, Access access) = 0;
  // Creates the file empty with ordinary permissions when it is missing,
  // readable and writable by its owner whatever the umask; an existing file
  // is left as it is. The handle is open for writing.
  virtual OpenResult Create(const std::string& path) = 0;
  // Reads until `size` bytes or the end of the data; short only at the end,
  // or when a stop signal ends a wait for data (Interrupted).
  virtual TransferResult Read(FileHandle handle, void* buffer, std::size_t size) = 0;
  // Writes everything unless the system refuses part of it; a full disk gives
  // DiskFull with the count that was stored.
  virtual TransferResult Write(FileHandle handle, const void* data, std::size_t size) = 0;
  // Offset from the start, or from the end when fromEnd is set.
  virtual FileFailure Seek(FileHandle handle, std::int64_t offset, bool fromEnd = false) = 0;
  // Cuts the file at its current position.
  virtual FileFailure TruncateHere(FileHandle handle) = 0;
  // The handle is gone afterwards whatever the outcome.
  virtual FileFailure Close(FileHandle handle) = 0;
  virtual FileFacts Describe(FileHandle handle) = 0;
  // Bytes pass a character device untranslated.
  virtual FileFailure SetBinaryTransfer(FileHandle handle) = 0;
  // Absolute, without a trailing "/" (except the root itself), each
  // component spelt as on disk.
  virtual std::optional<std::string> CurrentDirectory() = 0;
  // An absolute path with each existing component spelt as on disk: the exact
  // name first, else the one entry equal ignoring ASCII case (several: the
  // first in byte order). From the first missing component on, as written.
  // Its first `asOnDisk` bytes (whole components, just given by
  // CurrentDirectory) are taken as they are. `last`, when given, gets what the
  // look-up found of the last component (links not followed), as Stat would.
  virtual std::string MatchNameCase(const std::string& path, std::size_t asOnDisk,
                                    FileFacts* last = nullptr) = 0;

  virtual FileFacts Stat(const std::string& path, bool followLinks = true) = 0;
  virtual FileFailure SetPermissions(FileHandle handle, unsigned bits) = 0;
  // Clears set-user and set-group bits, so permissions come after it.
  virtual FileFailure SetOwner(FileHandle handle, std::uint32_t owner, std::uint32_t group) = 0;
  virtual FileFailure SyncData(FileHandle handle) = 0;
  // Opens the regular file of exactly this name for reading and appending,
  // making it when it is missing (the umask's bits, read and write for its
  // owner, write for nobody else). A symbolic link is not
  // followed and nothing but a regular file is opened (a FIFO is not waited
  // on): AccessDenied for those.
  virtual OpenResult OpenHeld(const std::string& path) = 0;
  // Creates a file that does not exist yet (AlreadyExists otherwise, whatever
  // the entry is), open for reading and writing whatever the umask; its bits
  // are the owner's read and write as far as the umask leaves them.
  virtual OpenResult CreateNew(const std::string& path, unsigned mode = 0600) = 0;
  // Brings everything written to the handle's file system, by any process,
  // to stable storage.
  virtual FileFailure SyncFileSystem(FileHandle handle) = 0;
  // How much data the whole system holds that is written but not yet on
  // disk; the most a flush of a whole file system can wait for. Unknown: the
  // largest number.
  virtual std::uint64_t UnsyncedBytes() = 0;
  // Brings the data of each of these files (and what it takes to find it) to
  // stable storage, all asked for at once so that the system shares its
  // flushes among them; waits for these files alone. The first failure.
  virtual FileFailure SyncDataTogether(const std::vector<FileHandle>& handles) = 0;
  // A directory that only its owner may enter (mode 0700); AlreadyExists
  // when any entry of that name is there.
  virtual FileFailure MakeDirectory(const std::string& path) = 0;
  // Removes an empty directory.
  virtual FileFailure RemoveDirectory(const std::string& path) = 0;
  // Removes a name that is not a directory (a link is removed, not followed).
  virtual FileFailure RemoveName(const std::string& path) = 0;
  // Gives the file of `from` (a link not followed) the further name `to`:
  // AlreadyExists when any entry of that name is there, NotSupported where
  // the file system keeps one name a file.
  virtual FileFailure LinkName(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to` (within one file system) unless an entry of that
  // name is there (AlreadyExists); where the system cannot refuse to replace
  // in the same step, the look and the move follow each other at once.
  virtual FileFailure MoveNoReplace(const std::string& from, const std::string& to) = 0;
  // The names in a directory, "." and ".." left out.
  virtual FileFailure ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // Whether the file system of a path puts changes of names on disk in the
  // order they were made (a journal of them, or no disk at all), so that a
  // name change found on disk after a crash implies every earlier one.
  virtual bool KeepsNamesInOrder(const std::string& path) = 0;
  // Whether the file system of a path keeps what Unix files have: owners,
  // modes and inode numbers that last (FAT, exFAT, NTFS and FUSE file
  // systems make them up as they are asked).
  virtual bool KeepsUnixFacts(const std::string& path) = 0;
  // The user the process acts as.
  virtual std::uint32_t EffectiveUser() = 0;
  // Whether a group is that user's own alone: the group the process acts
  // as, bearing the user's name and naming no other member (a private group
  // of the kind a umask of 002 is meant for).
  virtual bool GroupIsOwnAlone(std::uint32_t group) = 0;
  // Exchanges two names of one file system in one step; NotSupported where
  // the file system cannot.
  virtual FileFailure Exchange(const std::string& a, const std::string& b) = 0;
  // Renames `from` over `to`, which is replaced in one step.
  virtual FileFailure Replace(const std::string& from, const std::string& to) = 0;
  // Brings a directory's entries to stable storage.
  virtual FileFailure SyncDirectory(const std::string& path) = 0;
  // The same through a handle open on the directory: no handle is needed.
  virtual FileFailure SyncDirectoryHandle(FileHandle directory) = 0;
  // Asks to be told before anyone else opens the file for writing (a read
  // lease; the opener waits meanwhile): SharingViolation when someone has it
  // open for writing already, NotSupported when the system will not (not
  // the file's owner, or a file system without leases). Held until the
  // handle is closed.
  virtual FileFailure HoldAgainstWriters(FileHandle handle) = 0;
  // Whether someone waits to open a held file for writing.
  virtual bool WriterWaiting(FileHandle handle) = 0;
  // Ends the hold of HoldAgainstWriters while the handle stays open; nothing
  // when there is none.
  virtual void EndHold(FileHandle handle) = 0;
  // How many more handles the process could open now: its limit less those
  // open.
  virtual int SpareHandles() = 0;
  // The extended attributes of a handle's file (the access list among them,
  // as system.posix_acl_access). Listing gives the names, empty where there
  // are none; NotSupported where the file system keeps none. Getting or
  // removing one the file lacks gives FileNotFound; a value or name the file
  // system cannot hold gives NotSupported.
  virtual FileFailure ListAttributes(FileHandle handle, std::vector<std::string>& names) = 0;
  virtual FileFailure GetAttribute(FileHandle handle, const std::string& name, std::string& value) = 0;
  virtual FileFailure SetAttribute(FileHandle handle, const std::string& name, const std::string& value) = 0;
  virtual FileFailure RemoveAttribute(FileHandle handle, const std::string& name) = 0;
  // The same as far as the system has announced it (the lease-break signal)
  // since the hold began: no call to the system while no break has come, so
  // cheap enough for every transfer. Where the announcement cannot arrive
  // (no handler for its signal) the system is asked.
  virtual bool WriterAnnounced(FileHandle handle) = 0;
  // Copies up to `size` bytes from one file's offset to another's the way
  // that is fastest on their file system: within the system, or by reads
  // and writes of this layer's own that start the copy's write-back as they
  // go. The handles' own positions stay. Short only at the end of the data
  // as the system sees it;
  // NotSupported, with nothing copied, where the system will not copy between
  // these files; a full disk or a size limit gives DiskFull with the count.
  virtual TransferResult CopyRange(FileHandle from, std::int64_t fromOffset, FileHandle to,
                                   std::int64_t toOffset, std::size_t size) = 0;
  // Takes the lock that one run of the tool per directory holds until its
  // handle is closed. SharingViolation while another process holds it: at
  // once unless `wait`, else when a signal interrupts the wait.
  virtual OpenResult LockDirectory(const std::string& path, bool wait) = 0;

  // The process's standard input and output, for the named devices.
  virtual FileHandle StandardInput() = 0;
  virtual FileHandle StandardOutput() = 0;
  virtual FileHandle StandardError() = 0;
};

FileSystem* LinuxFileSystem();

}  // namespace fz
