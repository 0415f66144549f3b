// Ownership of a socket descriptor: closed when the owner goes, unless
// released to a new owner (a device entry, the caller). The shared base
// library's owner under kdrx's name.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "base/file_descriptor.h"

namespace kdrx::platform {

using SocketFd = base::FileDescriptor;

// A socket numbered 0 would read as a free device entry: moves it up.
inline int AvoidDescriptorZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  ::close(fd);
  return moved;
}

}  // namespace kdrx::platform
