#include "platform/errno_map.h"

#include <cerrno>
#include <optional>

namespace fz {

namespace {

using F = FileFailure;
using C = ErrnoCall;

struct ErrnoRow {
  int error;
  FileFailure failure;
};

// Every call's, after its own rows; an errno without a row is Other.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, F::FileNotFound},  // on a path, PathNotFound where the parent is no directory
    {ENOTDIR, F::PathNotFound},
    {EACCES, F::AccessDenied},
    {EPERM, F::AccessDenied},
    {EISDIR, F::AccessDenied},
    {EMFILE, F::TooManyFiles},
    {ENFILE, F::TooManyFiles},
    {ENOMEM, F::NotEnoughMemory},
    {ENOSPC, F::DiskFull},
    {EDQUOT, F::DiskFull},
    {EFBIG, F::DiskFull},  // a file-size limit: the write stored what it could
    {ETXTBSY, F::SharingViolation},
    {EWOULDBLOCK, F::SharingViolation},
    {EROFS, F::WriteProtected},
    {EIO, F::IoError},
    {ENXIO, F::UnknownUnit},
    {ENODEV, F::UnknownUnit},
    {ENAMETOOLONG, F::NameTooLong},
    {EEXIST, F::AlreadyExists},
    {EINTR, F::Interrupted},
};

// Stands for every errno that the call has no other row for.
constexpr int kAnyOther = 0;

struct CallRow {
  ErrnoCall call;
  int error;
  FileFailure failure;
};

constexpr CallRow kCallRows[] = {
    // No room for another entry.
    {C::Create, ENOSPC, F::DirectoryFull},
    {C::Create, EDQUOT, F::DirectoryFull},
    // A link in the name's place.
    {C::HeldOpen, ELOOP, F::AccessDenied},
    {C::HeldCreate, ELOOP, F::AccessDenied},
    // A file system that keeps one name a file (FAT, exFAT, most FUSE ones),
    // or a file at its most links.
    {C::Link, EPERM, F::NotSupported},
    {C::Link, EOPNOTSUPP, F::NotSupported},
    {C::Link, ENOSYS, F::NotSupported},
    {C::Link, EMLINK, F::NotSupported},
    // A file system (or a kernel) that cannot exchange names.
    {C::Exchange, EINVAL, F::NotSupported},
    {C::Exchange, ENOSYS, F::NotSupported},
    // A name another file system is mounted on.
    {C::Exchange, EBUSY, F::SharingViolation},
    // One that cannot copy between these files: the caller copies itself.
    {C::CopyStart, EXDEV, F::NotSupported},
    {C::CopyStart, EINVAL, F::NotSupported},
    {C::CopyStart, ENOSYS, F::NotSupported},
    {C::CopyStart, EOPNOTSUPP, F::NotSupported},
    // Pipes, devices and read-only file systems have nothing to bring to
    // stable storage.
    {C::Sync, EINVAL, F::None},
    {C::Sync, EROFS, F::None},
    // The descriptor is released all the same.
    {C::Close, EINTR, F::None},
    // A name or value the file system cannot hold, or none kept at all; one
    // the file lacks.
    {C::Attribute, ENOTSUP, F::NotSupported},
    {C::Attribute, E2BIG, F::NotSupported},
    {C::Attribute, ERANGE, F::NotSupported},
    {C::Attribute, ENODATA, F::FileNotFound},
    // Someone has the file open for writing; else the system will not.
    {C::Lease, EAGAIN, F::SharingViolation},
    {C::Lease, EBUSY, F::SharingViolation},
    {C::Lease, kAnyOther, F::NotSupported},
    // Another process holds the lock (or a stop ended the wait for it); a
    // file system without locks.
    {C::Lock, EWOULDBLOCK, F::SharingViolation},
    {C::Lock, EINTR, F::SharingViolation},
    {C::Lock, ENOLCK, F::NotSupported},
    {C::Lock, EOPNOTSUPP, F::NotSupported},
};

// The kind whose rows follow a call's own; none: the common table.
std::optional<ErrnoCall> Then(ErrnoCall call) {
  switch (call) {
    case C::Create:
    case C::HeldOpen:
    case C::Exchange:
      return C::Name;
    case C::HeldCreate:
    case C::Link:
      return C::Create;
    case C::CopyStart:
    case C::Sync:
    case C::Close:
    case C::Attribute:
      return C::Write;
    case C::Lock:
      return C::Other;
    case C::Name:
    case C::Write:
    case C::Other:
    case C::Lease:
      break;
  }
  return std::nullopt;
}

}  // namespace

FileFailure FailureOfErrno(int error, ErrnoCall call, const std::function<bool()>& parentIsDirectory) {
  bool onPath = false;
  for (std::optional<ErrnoCall> kind = call; kind; kind = Then(*kind)) {
    onPath = onPath || *kind == C::Name;
    for (const CallRow& row : kCallRows)
      if (row.call == *kind && (row.error == error || row.error == kAnyOther)) return row.failure;
  }
  // Which part is missing decides between the two "not found" conditions.
  if (error == ENOENT && onPath && parentIsDirectory && !parentIsDirectory()) return F::PathNotFound;
  for (const ErrnoRow& row : kErrnoRows)
    if (row.error == error) return row.failure;
  return F::Other;
}

}  // namespace fz
