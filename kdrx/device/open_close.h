// Opening devices (KD_RX_OpenBy*), and closing them, which is this layer's:
// one entry, every entry, and the whole library at unload.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx {

// Closes one device as KD_RX_Close does: its channels, threads and lease,
// then clears the entry.
KD_STATUS CloseEntry(DeviceEntry& entry);

// Closes every open entry in index order and writes the close-all lines.
void CloseAllEntries();

// Closes every device, logs it, releases the USB slots and drops the
// library's state (core's DropState). Does nothing when not loaded.
void Unload();

namespace device {

// Opens a device by its USB serial number or LAN address (null or empty:
// any), USB first, then the LAN, as `flags` allow; a board in user boot is
// put into programming. `pHandle` is given (the export checks it).
KD_STATUS OpenByAddress(KD_HANDLE* pHandle, const char16_t* id, std::uint32_t flags);

// Opens a device by its product type (a UUID text; null or empty: any) and
// device number (0: any), USB first, then the LAN; user boot is refused.
KD_STATUS OpenByProductInfo(KD_HANDLE* pHandle, const char16_t* productType, std::uint32_t deviceNumber,
                            std::uint32_t flags);

}  // namespace device
}  // namespace kdrx
