// The Linux file layer's sorting of an errno into a file failure, without a
// disk: the rows every call shares, the calls whose errno means something of
// its own (and what they fall back on), and when the parent of a path is
// looked at to tell a missing file from a missing directory.
#include <cerrno>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errno_map.h"

namespace fz::testing {
namespace {

using F = FileFailure;
using C = ErrnoCall;

// What the parent is said to be, and how often it was asked.
struct Parent {
  bool directory = true;
  int asked = 0;
  std::function<bool()> Ask() {
    return [this] {
      ++asked;
      return directory;
    };
  }
};

TEST(ErrnoMap, EveryCallSharesTheseRows) {
  struct Row {
    int error;
    F failure;
  };
  const Row rows[] = {
      {ENOENT, F::FileNotFound},      {ENOTDIR, F::PathNotFound},
      {EACCES, F::AccessDenied},      {EPERM, F::AccessDenied},
      {EISDIR, F::AccessDenied},      {EMFILE, F::TooManyFiles},
      {ENFILE, F::TooManyFiles},      {ENOMEM, F::NotEnoughMemory},
      {ENOSPC, F::DiskFull},          {EDQUOT, F::DiskFull},
      {EFBIG, F::DiskFull},           {ETXTBSY, F::SharingViolation},
      {EWOULDBLOCK, F::SharingViolation}, {EROFS, F::WriteProtected},
      {EIO, F::IoError},              {ENXIO, F::UnknownUnit},
      {ENODEV, F::UnknownUnit},       {ENAMETOOLONG, F::NameTooLong},
      {EEXIST, F::AlreadyExists},     {EINTR, F::Interrupted},
      // Unknown to every table.
      {EXDEV, F::Other},              {ELOOP, F::Other},
      {EOVERFLOW, F::Other},          {12345, F::Other},
  };
  // A call on a path whose parent is a directory sorts them the same.
  for (C call : {C::Other, C::Write, C::Name}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << "call " << int(call) << ", errno " << row.error);
      Parent parent;
      EXPECT_EQ(FailureOfErrno(row.error, call, parent.Ask()), row.failure);
    }
  }
}

TEST(ErrnoMap, SomeCallsGiveAnErrnoAMeaningOfTheirOwn) {
  struct Case {
    C call;
    int error;
    F failure;
  };
  const Case cases[] = {
      // Making an entry: no room for it.
      {C::Create, ENOSPC, F::DirectoryFull},
      {C::Create, EDQUOT, F::DirectoryFull},
      {C::Create, EACCES, F::AccessDenied},
      {C::Create, EFBIG, F::DiskFull},
      // A link where the name is opened or made without following one.
      {C::HeldOpen, ELOOP, F::AccessDenied},
      {C::HeldOpen, ENOSPC, F::DiskFull},
      {C::HeldCreate, ELOOP, F::AccessDenied},
      {C::HeldCreate, ENOSPC, F::DirectoryFull},
      // One name a file here; else a making like any other.
      {C::Link, EPERM, F::NotSupported},
      {C::Link, EOPNOTSUPP, F::NotSupported},
      {C::Link, EMLINK, F::NotSupported},
      {C::Link, EEXIST, F::AlreadyExists},
      {C::Link, EDQUOT, F::DirectoryFull},
      {C::Link, EACCES, F::AccessDenied},
      // No exchange of names here; else a call on a path.
      {C::Exchange, EINVAL, F::NotSupported},
      {C::Exchange, ENOSYS, F::NotSupported},
      {C::Exchange, ENOSPC, F::DiskFull},
      {C::Exchange, EBUSY, F::SharingViolation},
      // No copy within the system between these files; else a write's.
      {C::CopyStart, EXDEV, F::NotSupported},
      {C::CopyStart, EINVAL, F::NotSupported},
      {C::CopyStart, ENOSYS, F::NotSupported},
      {C::CopyStart, EOPNOTSUPP, F::NotSupported},
      {C::CopyStart, ENOSPC, F::DiskFull},
      {C::CopyStart, EFBIG, F::DiskFull},
      {C::Write, EXDEV, F::Other},
      {C::Write, EINVAL, F::Other},
      // Nothing to bring to stable storage; else a write's.
      {C::Sync, EINVAL, F::None},
      {C::Sync, EROFS, F::None},
      {C::Sync, EIO, F::IoError},
      {C::Sync, ENOSPC, F::DiskFull},
      // The descriptor is gone all the same.
      {C::Close, EINTR, F::None},
      {C::Close, EIO, F::IoError},
      {C::Close, EDQUOT, F::DiskFull},
      // Extended attributes the file system cannot hold, or one the file lacks.
      {C::Attribute, ENOTSUP, F::NotSupported},
      {C::Attribute, E2BIG, F::NotSupported},
      {C::Attribute, ERANGE, F::NotSupported},
      {C::Attribute, ENODATA, F::FileNotFound},
      {C::Attribute, ENOSPC, F::DiskFull},
      {C::Attribute, EPERM, F::AccessDenied},
      // A lease: someone writes, else none to be had whatever the errno.
      {C::Lease, EAGAIN, F::SharingViolation},
      {C::Lease, EBUSY, F::SharingViolation},
      {C::Lease, EACCES, F::NotSupported},
      {C::Lease, EINVAL, F::NotSupported},
      {C::Lease, EIO, F::NotSupported},
      {C::Lease, 12345, F::NotSupported},
      // The lock: held by another, or none on this file system; else any call's.
      {C::Lock, EWOULDBLOCK, F::SharingViolation},
      {C::Lock, EINTR, F::SharingViolation},
      {C::Lock, ENOLCK, F::NotSupported},
      {C::Lock, EOPNOTSUPP, F::NotSupported},
      {C::Lock, EBADF, F::Other},
      {C::Lock, EIO, F::IoError},
      {C::Lock, ENOMEM, F::NotEnoughMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << int(c.call) << ", errno " << c.error);
    Parent parent;
    EXPECT_EQ(FailureOfErrno(c.error, c.call, parent.Ask()), c.failure);
    EXPECT_EQ(parent.asked, 0);
  }
}

// Only ENOENT on a path looks at the parent, and only there does the answer
// turn a missing file into a missing directory.
TEST(ErrnoMap, AMissingEntryOnAPathAsksWhetherItsParentIsADirectory) {
  struct Case {
    C call;
    int error;
    bool onPath;  // the parent is asked
  };
  const Case cases[] = {
      {C::Name, ENOENT, true},        {C::Create, ENOENT, true},
      {C::HeldOpen, ENOENT, true},    {C::HeldCreate, ENOENT, true},
      {C::Link, ENOENT, true},        {C::Exchange, ENOENT, true},
      {C::Write, ENOENT, false},      {C::Other, ENOENT, false},
      {C::CopyStart, ENOENT, false},  {C::Sync, ENOENT, false},
      {C::Close, ENOENT, false},      {C::Attribute, ENOENT, false},
      {C::Lock, ENOENT, false},       {C::Name, ENOTDIR, false},
      {C::Attribute, ENODATA, false}, {C::Name, EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << int(c.call) << ", errno " << c.error);
    Parent directory;
    const F asFile = FailureOfErrno(c.error, c.call, directory.Ask());
    Parent file{.directory = false};
    const F asMissingDirectory = FailureOfErrno(c.error, c.call, file.Ask());
    EXPECT_EQ(directory.asked, c.onPath ? 1 : 0);
    EXPECT_EQ(file.asked, c.onPath ? 1 : 0);
    if (c.onPath) {
      EXPECT_EQ(asFile, F::FileNotFound);
      EXPECT_EQ(asMissingDirectory, F::PathNotFound);
    } else {
      EXPECT_EQ(asFile, asMissingDirectory);
    }
  }
  // A call on a handle has no parent to ask.
  EXPECT_EQ(FailureOfErrno(ENOENT, C::Other), F::FileNotFound);
}

}  // namespace
}  // namespace fz::testing
