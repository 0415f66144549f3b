// The host's table of local IPv4 addresses and masks, as discovery and the
// user-boot open use it: 0.0.0.0 and 127.0.0.1 left out, at most 16
// addresses, optionally only those of one network.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netsvc/wire.h"

namespace kdrx::netsvc {

inline constexpr std::size_t kMaxLocalAddresses = 16;
inline constexpr int kLocalAddressMemoryError = -2;
inline constexpr int kLocalAddressTableError = -1;

struct LocalAddress {
  Ipv4 address = 0;
  Ipv4 mask = 0;
  std::string interfaceName;  // the device the address lives on
};

// Fills `found` (cleared first) with the usable addresses whose network
// (address AND mask) equals networkFilter, or all of them for a filter of
// 0, logging each row of the table. Returns the count, or
// kLocalAddressMemoryError / kLocalAddressTableError.
int ReadLocalAddresses(std::vector<LocalAddress>& found, Ipv4 networkFilter);

// The device that holds a local address; nullopt when none does.
std::optional<std::string> InterfaceOfAddress(Ipv4 address);

}  // namespace kdrx::netsvc
