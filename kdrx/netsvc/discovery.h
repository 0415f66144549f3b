// The LAN search that fills the LAN device access list.
#pragma once

#include "core/lan_device_list.h"
#include "kdrx/kdrx.h"

namespace kdrx::netsvc {

// Searches the LAN and refills the list.
KD_STATUS UpdateLanDeviceList();

}  // namespace kdrx::netsvc
