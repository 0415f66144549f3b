// Closing devices, which is this layer's: one entry, every entry, and the
// whole library at unload.
#pragma once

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

}  // namespace kdrx
