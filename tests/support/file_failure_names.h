// Test support: a name for each file failure, for the messages of tests that
// inject them.
#pragma once

#include "platform/files.h"

namespace fz {

// Maps a file failure to a short fixed phrase through a single switch; each result is a string
// literal, so callers may keep the pointer and must not free it.
inline const char* FileFailureName(FileFailure failure) {
  // With no default label, a compiler that checks enum switches can warn when a new failure has no
  // case here.
  switch (failure) {
    case FileFailure::None: return "none";
    case FileFailure::FileNotFound: return "file not found";
    case FileFailure::PathNotFound: return "path not found";
    case FileFailure::AccessDenied: return "access denied";
    case FileFailure::SharingViolation: return "sharing violation";
    case FileFailure::TooManyFiles: return "too many open files";
    case FileFailure::NotEnoughMemory: return "not enough memory";
    case FileFailure::DiskFull: return "disk full";
    case FileFailure::DirectoryFull: return "directory full";
    case FileFailure::WriteProtected: return "write-protected";
    case FileFailure::IoError: return "I/O error";
    case FileFailure::UnknownUnit: return "unknown unit";
    case FileFailure::NameTooLong: return "name too long";
    case FileFailure::AlreadyExists: return "already exists";
    case FileFailure::NotSupported: return "not supported";
    case FileFailure::Interrupted: return "interrupted";
    case FileFailure::Other: return "other";
  }
  // Reached only by a value that matches no case, such as an out-of-range cast; without it,
  // control would run off the end, which is undefined once the result is used.
  return "?";
}

}  // namespace fz
