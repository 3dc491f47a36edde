#include "platform/files.h"

namespace fz {

namespace {
class LinuxFileSystemImpl final : public FileSystem {};
}  // namespace

FileSystem* LinuxFileSystem() {
  static LinuxFileSystemImpl files;
  return &files;
}

}  // namespace fz
