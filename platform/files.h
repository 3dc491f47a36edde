// File services: the seam through which channels reach files, so that every
// failure a real system gives can be injected in tests.
#pragma once

namespace fz {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
};

FileSystem* LinuxFileSystem();

}  // namespace fz
