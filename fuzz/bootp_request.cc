// A datagram on the BOOTP server's port while kdrx waits for a board in its
// boot firmware: the request check, and the reply made of a request for us.
// fuzz-link: kdrx_core
#include <cstdint>
#include <cstdlib>
#include <span>

#include "netsvc/wire.h"

namespace netsvc = kdrx::netsvc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const netsvc::BootpRequestCheck check = netsvc::CheckBootpRequest(datagram);
  if (check.serverName.size() > 64) std::abort();  // the sname field's size
  if (check.kind != netsvc::BootpRequestKind::kForUs) return 0;
  const netsvc::BootpMessage reply = netsvc::MakeBootpReply(datagram, 0x3201A8C0, 0x00FFFFFF);
  if (reply[0] != 2) std::abort();
  return 0;
}
