// UDP sends whose source address is chosen, not left to the kernel.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <span>

#include "netsvc/wire.h"

namespace kdrx::netsvc {

// Sends `data` to `to` with `source` as the datagram's source address (and
// errno set on failure, as sendto). The sockets that have to hear
// broadcasts sit on the wildcard address, where the kernel would take the
// interface's first address as the source: an address of another network
// when the interface carries several.
ssize_t SendFrom(int socket, std::span<const std::uint8_t> data, const sockaddr_in& to, Ipv4 source);

}  // namespace kdrx::netsvc
