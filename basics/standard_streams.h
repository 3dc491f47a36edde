// The standard streams at start-up: a closed one is opened on /dev/null, so
// that the next file a program opens cannot take its number and then receive
// what is meant for standard output or error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fz {

inline void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace fz
