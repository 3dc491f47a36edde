#include "runtime/file_failures.h"

#include <span>

namespace fz {

namespace {

using F = FileFailure;
using E = RunError;

struct FailureRow {
  FileFailure failure;
  RunError error;
};

struct FailureTable {
  std::span<const FailureRow> rows;
  RunError otherwise;  // every failure without a row
};

// A fault of the device itself (write-protected, an I/O error, an unknown
// unit) raises the same in every table; each table's own rows follow.
constexpr FailureRow kDeviceFaultRows[] = {
    {F::WriteProtected, E::PermissionDenied},
    {F::IoError, E::DeviceIoError},
    {F::UnknownUnit, E::DeviceUnavailable},
};

constexpr FailureRow kOpenRows[] = {
    {F::NameTooLong, E::BadFileName},
    {F::AccessDenied, E::PathFileAccessError},
    {F::SharingViolation, E::PermissionDenied},
    {F::PathNotFound, E::PathNotFound},
};

// No descriptor left is no reason to say the file is not there.
constexpr FailureRow kOpenInputRows[] = {
    {F::NameTooLong, E::BadFileName},           {F::AccessDenied, E::PathFileAccessError},
    {F::SharingViolation, E::PermissionDenied}, {F::PathNotFound, E::PathNotFound},
    {F::TooManyFiles, E::TooManyFiles},
};

// A lock in the way of the making is a refusal like any other.
constexpr FailureRow kCreateRows[] = {
    {F::NameTooLong, E::BadFileName},          {F::DirectoryFull, E::TooManyFiles},
    {F::AccessDenied, E::PathFileAccessError}, {F::SharingViolation, E::PathFileAccessError},
    {F::FileNotFound, E::FileNotFound},
};

// Just after the making, a missing file is File not found whatever the mode,
// and a missing directory part has no error of its own.
constexpr FailureRow kReopenRows[] = {
    {F::NameTooLong, E::BadFileName},
    {F::AccessDenied, E::PathFileAccessError},
    {F::SharingViolation, E::PermissionDenied},
    {F::FileNotFound, E::FileNotFound},
};

// No descriptor left and no room for an entry are both Too many files.
constexpr FailureRow kOpenForCopyRows[] = {
    {F::NameTooLong, E::BadFileName},           {F::DirectoryFull, E::TooManyFiles},
    {F::TooManyFiles, E::TooManyFiles},         {F::AccessDenied, E::PathFileAccessError},
    {F::SharingViolation, E::PermissionDenied}, {F::PathNotFound, E::PathNotFound},
};

constexpr FailureRow kOpenHeldRows[] = {
    {F::NameTooLong, E::BadFileName},          {F::DirectoryFull, E::TooManyFiles},
    {F::TooManyFiles, E::TooManyFiles},        {F::DiskFull, E::DiskFull},
    {F::AccessDenied, E::PathFileAccessError}, {F::SharingViolation, E::PermissionDenied},
    {F::PathNotFound, E::PathNotFound},
};

constexpr FailureRow kDescribeOpenedRows[] = {
    {F::NameTooLong, E::BadFileName},
};

// A lock or a busy file in the way is Permission denied, any other refusal
// Path/File access error.
constexpr FailureRow kTransferRows[] = {
    {F::SharingViolation, E::PermissionDenied},
};

constexpr FailureRow kStoreRows[] = {
    {F::SharingViolation, E::PermissionDenied},
    {F::DiskFull, E::DiskFull},
};

// No room on the disk and none in the directory are both Disk full here.
constexpr FailureRow kNameRows[] = {
    {F::PathNotFound, E::PathNotFound},
    {F::TooManyFiles, E::TooManyFiles},
    {F::DiskFull, E::DiskFull},
    {F::DirectoryFull, E::DiskFull},
    {F::SharingViolation, E::PermissionDenied},
};

// In the order of FileOperation.
constexpr FailureTable kTables[] = {
    {kOpenInputRows, E::FileNotFound},              // OpenInput
    {kOpenRows, E::TooManyFiles},                   // OpenOutput
    {kOpenRows, E::PathFileAccessError},            // OpenRandom
    {kCreateRows, E::TooManyFiles},                 // CreateOutput
    {kCreateRows, E::PathFileAccessError},          // CreateRandom
    {kReopenRows, E::TooManyFiles},                 // ReopenOutput
    {kReopenRows, E::PathFileAccessError},          // ReopenRandom
    {kOpenForCopyRows, E::PathFileAccessError},     // OpenForCopy
    {kOpenHeldRows, E::PathFileAccessError},        // OpenHeld
    {kDescribeOpenedRows, E::PathFileAccessError},  // DescribeOpened
    {{}, E::PathFileAccessError},                   // DescribeHeld
    {kTransferRows, E::PathFileAccessError},        // Transfer
    {kStoreRows, E::PathFileAccessError},           // Store
    {{}, E::DeviceIoError},                         // DeviceTransfer
    {{}, E::BadRecordNumber},                       // Position
    {kNameRows, E::PathFileAccessError},            // Name
};
static_assert(std::size(kTables) == static_cast<std::size_t>(FileOperation::Name) + 1);

}  // namespace

RunError RunErrorFor(FileOperation operation, FileFailure failure) {
  const FailureTable& table = kTables[static_cast<std::size_t>(operation)];
  for (const FailureRow& row : kDeviceFaultRows)
    if (row.failure == failure) return row.error;
  for (const FailureRow& row : table.rows)
    if (row.failure == failure) return row.error;
  return table.otherwise;
}

}  // namespace fz
