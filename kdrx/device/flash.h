// Code and data flash programming (KD_RX_FLASH_*), on an entry whose handle
// the export has checked. The start of a programming session is
// device::FlashStart (device/data_flash.h).
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

// Ends a programming session.
KD_STATUS FlashFinish(DeviceEntry& entry);
// A write or read in flash units, refused where the range is not flash the
// board's mode may reach; `progress` (optional) follows every unit done.
KD_STATUS WriteFlash(DeviceEntry& entry, std::uint32_t address, const void* pData, std::int32_t size,
                     KD_FLASH_PROGRESS progress, void* context);
KD_STATUS ReadFlash(DeviceEntry& entry, std::uint32_t address, void* pData, std::int32_t size,
                    KD_FLASH_PROGRESS progress, void* context);
// Erases `count` blocks of code flash (area 0, walking down from `block`) or
// of data flash (area 1, user boot only).
KD_STATUS EraseFlash(DeviceEntry& entry, std::int32_t area, std::int32_t block, std::int32_t count);
// The first blank address of a data-flash block (user boot only).
KD_STATUS GetFlashBlankAddress(DeviceEntry& entry, std::int32_t block, std::uint32_t* pAddress);

}  // namespace kdrx::device
