// Ownership of a socket descriptor: closed when the owner goes, unless
// released to a new owner (a device entry, the caller). The shared base
// library's owner under kdrx's name.
#pragma once

#include "base/file_descriptor.h"

namespace kdrx::platform {

using SocketFd = base::FileDescriptor;

}  // namespace kdrx::platform
