// Data flash of a board in normal operation, for the rest of the library:
// each function the exported one of the same name after its handle check.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

KD_STATUS WriteDataIntoDataFlash(DeviceEntry& entry, std::uint32_t address, const void* pData, std::uint32_t nData);
KD_STATUS ReadDataFromDataFlash(DeviceEntry& entry, std::uint32_t address, void* pData, std::uint32_t nData);
KD_STATUS EraseDataFlash(DeviceEntry& entry, std::int32_t block, std::int32_t count);
KD_STATUS CheckBlankInDataFlash(DeviceEntry& entry, std::uint32_t address, std::uint16_t* pResult);
// The newest record of a record log (the product information, for one).
KD_STATUS DFlashSysRead(DeviceEntry& entry, std::int32_t block, std::int32_t count, void* pData);

// The record-log calls in two steps, as their exports check the handle
// between them: the run rules of a read or a write of `count` blocks from
// `block` (KD_INVALID_ARGS) and the run's start address, traced; then the
// newest record read from, or a record appended to, the run from `start`
// (a full run is erased and starts over).
KD_STATUS CheckRecordRead(std::int32_t block, std::int32_t count, const void* pData, std::uint32_t* pStart);
KD_STATUS ReadNewestRecord(DeviceEntry& entry, std::uint32_t start, std::int32_t count, void* pData);
KD_STATUS CheckRecordWrite(std::int32_t block, std::int32_t count, const void* pData, std::uint32_t* pStart);
KD_STATUS AppendRecord(DeviceEntry& entry, std::uint32_t start, std::int32_t block, std::int32_t count,
                       const void* pData);

// Puts a board in user boot into programming (KD_RX_FLASH_Start).
KD_STATUS FlashStart(DeviceEntry& entry);

}  // namespace kdrx::device
