// The LAN device access list: the boards that the last discovery found,
// walked in order by the LAN opens without an address and by product
// information.
#pragma once

#include <array>
#include <cstdint>

#include "kdrx/kdrx.h"

namespace kdrx {

struct LanDeviceListEntry {
  bool valid = false;
  std::array<std::uint8_t, 16> productType{};
  std::uint32_t deviceNumber = 0;  // host order
  char address[16] = {};           // dotted IPv4 text
};

inline constexpr std::size_t kLanDeviceListSize = 128;
using LanDeviceList = std::array<LanDeviceListEntry, kLanDeviceListSize>;

}  // namespace kdrx
