// Code and data flash programming: the bracket of a programming session,
// unit writes and reads, block erase and the blank address of a data-flash
// block.
#include "device/data_flash.h"
#include "device/erase_walk.h"
#include "device/flash_layout.h"
#include "device/flash_units.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

namespace kdrx {

using namespace kdrx::flash;

namespace {

constexpr char kNoDataCommandTag[] = "[KD_RX_LIB]KD_RX_NoDataCommand";
constexpr char kNotUserBoot[] = "[Error] Device Mode is not USER BOOT\r\n";

bool InUserBoot(const DeviceEntry& entry) { return (entry.interfaceFlags & KD_USER_BOOT) != 0; }

// The checks shared by writes and reads, then the unit loop.
template <typename Bytes, typename UnitLoop>
KD_STATUS Transfer(const char* tag, KD_HANDLE handle, std::uint32_t address, Bytes* data, std::int32_t size,
                   const ProgressReport& progress, UnitLoop loop) {
  DeviceEntry* entry = CheckedEntry(handle, tag);
  if (!entry) return KD_INVALID_HANDLE;
  const TransferCheck check = CheckFlashTransfer(data, address, size, InUserBoot(*entry));
  if (check.status != KD_OK) {
    log::Trace(tag, "%s", check.refusal);
    return check.status;
  }
  if (check.nothingToDo()) return KD_OK;
  return loop(*entry, address, data, static_cast<std::uint32_t>(size), check.unit, progress);
}

}  // namespace

KD_STATUS device::FlashStart(DeviceEntry& entry) { return protocol::NoDataCommand(entry, rxwire::kFlashStart, 0); }

}  // namespace kdrx

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_FLASH_Start(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, kNoDataCommandTag);
  return entry ? device::FlashStart(*entry) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_FLASH_Finish(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, kNoDataCommandTag);
  return entry ? protocol::NoDataCommand(*entry, rxwire::kFlashFinish, 0) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_FLASH_WriteDataWithProgress(KD_HANDLE handle, uint32_t address, const void* pData,
                                                     int32_t size, KD_FLASH_PROGRESS progress, void* context) {
  return Transfer("[KD_RX_LIB]KD_RX_FLASH_WriteData", handle, address, static_cast<const std::uint8_t*>(pData), size,
                  ProgressReport{progress, context}, WriteUnits);
}

KDRX_API KD_STATUS KD_RX_FLASH_ReadDataWithProgress(KD_HANDLE handle, uint32_t address, void* pData, int32_t size,
                                                    KD_FLASH_PROGRESS progress, void* context) {
  return Transfer("[KD_RX_LIB]KD_RX_FLASH_ReadData", handle, address, static_cast<std::uint8_t*>(pData), size,
                  ProgressReport{progress, context}, ReadUnits);
}

KDRX_API KD_STATUS KD_RX_FLASH_WriteData(KD_HANDLE handle, uint32_t address, const void* pData, int32_t size) {
  return Transfer("[KD_RX_LIB]KD_RX_FLASH_WriteData", handle, address, static_cast<const std::uint8_t*>(pData), size,
                  ProgressReport{}, WriteUnits);
}

KDRX_API KD_STATUS KD_RX_FLASH_ReadData(KD_HANDLE handle, uint32_t address, void* pData, int32_t size) {
  return Transfer("[KD_RX_LIB]KD_RX_FLASH_ReadData", handle, address, static_cast<std::uint8_t*>(pData), size,
                  ProgressReport{}, ReadUnits);
}

KDRX_API KD_STATUS KD_RX_FLASH_Erase(KD_HANDLE handle, int32_t area, int32_t block, int32_t count) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_FLASH_Erase";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  FlashArea flashArea;
  if (area == 0) {
    // Walking downwards from `block` must not pass block 0.
    if (block > kLastCodeFlashBlock || std::int64_t{block} + 1 < count) {
      log::Trace(kTag, "[Error] C-Flash : Block Number Error\r\n");
      return KD_INVALID_ARGS;
    }
    flashArea = FlashArea::kCodeFlash;
  } else if (area == 1) {
    if (!InUserBoot(*entry)) {
      log::Trace(kTag, "%s", kNotUserBoot);
      return KD_NOT_USER_BOOT;
    }
    if (block < kFirstDataFlashBlock || block > kLastDataFlashBlock ||
        block - kFirstDataFlashBlock > std::int64_t{kDataFlashBlockCount} - count) {
      log::Trace(kTag, "[Error] D-Flash : Block Number Error\r\n");
      return KD_INVALID_ARGS;
    }
    flashArea = FlashArea::kDataFlash;
  } else {
    log::Trace(kTag, "[Error] Flash Area Error\r\n");
    return KD_INVALID_ARGS;
  }
  return EraseBlocks(*entry, kTag, rxwire::kFlashErase, flashArea, block, count);
}

KDRX_API KD_STATUS KD_RX_FLASH_GetBlankAddress(KD_HANDLE handle, int32_t block, uint32_t* pAddress) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_FLASH_GetBlankAddress";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (!pAddress) {
    log::Trace(kTag, "[Error] pAddress is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  if (block < kFirstDataFlashBlock || block > kLastDataFlashBlock) {
    log::Trace(kTag, "[Error] Block Number is Out of Range\r\n");
    return KD_INVALID_ARGS;
  }
  if (!InUserBoot(*entry)) {
    log::Trace(kTag, "%s", kNotUserBoot);
    return KD_NOT_USER_BOOT;
  }
  std::uint8_t answer[4] = {};
  const KD_STATUS status = protocol::ReceiveDataCommand(*entry, rxwire::kFlashGetBlankAddress, 0, answer, sizeof answer,
                                                        nullptr, static_cast<std::uint16_t>(block));
  if (status != KD_OK) {
    log::Trace(kTag, "[Error] ブランクアドレスの取得に失敗しました\r\n");
    return status;
  }
  *pAddress = platform::LoadBe32(answer);
  return KD_OK;
}

}  // extern "C"
