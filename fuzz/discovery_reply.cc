// A datagram that arrives on the discovery socket while kdrx lists the
// boards of the LAN: the reply check and the product information of an
// accepted reply.
// fuzz-link: kdrx_core
#include <cstdint>
#include <span>

#include "netsvc/wire.h"

namespace netsvc = kdrx::netsvc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  if (netsvc::CheckDiscoveryReply(datagram) != netsvc::DiscoveryReplyCheck::kAccepted) return 0;
  const netsvc::DiscoveredProduct product = netsvc::ProductOfReply(datagram);
  (void)product;
  return 0;
}
