// A datagram on the DHCP client's port while kdrx asks for an address in a
// board's name: the fixed fields and the options it looks at.
// fuzz-link: kdrx_core
#include <cstdint>
#include <span>

#include "netsvc/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = kdrx::netsvc::ParseDhcpReply(std::span<const std::uint8_t>(data, size));
  (void)reply;
  return 0;
}
