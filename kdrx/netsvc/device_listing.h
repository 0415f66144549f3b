// The boards an application can open (KD_RX_ListDevicesW).
#pragma once

#include <cstdint>

#include "kdrx/kdrx.h"

namespace kdrx::netsvc {

// The USB boards' serial numbers (KD_IF_USB) or the LAN device list's
// addresses (KD_IF_LAN, refreshed first with KD_UPDATE_LIST) as one text of
// space-separated entries ending in a NUL. Without a buffer (or a length of
// 0), only the count and the length needed; a text that does not fit is cut
// and the full length reported.
KD_STATUS ListDevices(std::uint32_t* pCount, char16_t* buffer, std::uint32_t* pLength, std::uint32_t flags);

}  // namespace kdrx::netsvc
