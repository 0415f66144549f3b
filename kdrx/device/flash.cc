// Code and data flash programming: the bracket of a programming session,
// unit writes and reads, block erase and the blank address of a data-flash
// block; behind KD_RX_FLASH_* (exports/flash.cc).
#include "device/flash.h"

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

constexpr char kNotUserBoot[] = "[Error] Device Mode is not USER BOOT\r\n";

// User boot is read from the KD_USER_BOOT bit of the entry's interface flags, as reported by the
// board.
bool InUserBoot(const DeviceEntry& entry) { return (entry.interfaceFlags & KD_USER_BOOT) != 0; }

constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_FLASH_WriteData";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_FLASH_ReadData";

// The checks shared by writes and reads, then the unit loop.
template <typename Bytes, typename UnitLoop>
KD_STATUS Transfer(const char* tag, DeviceEntry& entry, std::uint32_t address, Bytes* data, std::int32_t size,
                   const ProgressReport& progress, UnitLoop loop) {
  const TransferCheck check = CheckFlashTransfer(data, address, size, InUserBoot(entry));
  if (check.status != KD_OK) {
    log::Trace(tag, "%s", check.refusal);
    return check.status;
  }
  // When the check finds nothing to do, KD_OK comes back without any command being sent.
  if (check.nothingToDo()) return KD_OK;
  // The signed size becomes unsigned only after the check has passed.
  return loop(entry, address, data, static_cast<std::uint32_t>(size), check.unit, progress);
}

}  // namespace

KD_STATUS device::FlashStart(DeviceEntry& entry) { return protocol::NoDataCommand(entry, rxwire::kFlashStart, 0); }

KD_STATUS device::FlashFinish(DeviceEntry& entry) { return protocol::NoDataCommand(entry, rxwire::kFlashFinish, 0); }

KD_STATUS device::WriteFlash(DeviceEntry& entry, std::uint32_t address, const void* pData, std::int32_t size,
                             KD_FLASH_PROGRESS progress, void* context) {
  // WriteFlash and ReadFlash differ only in trace tag, pointer constness and unit loop. The
  // progress callback and its context travel together to that loop.
  return Transfer(kWriteTag, entry, address, static_cast<const std::uint8_t*>(pData), size,
                  ProgressReport{progress, context}, WriteUnits);
}

KD_STATUS device::ReadFlash(DeviceEntry& entry, std::uint32_t address, void* pData, std::int32_t size,
                            KD_FLASH_PROGRESS progress, void* context) {
  return Transfer(kReadTag, entry, address, static_cast<std::uint8_t*>(pData), size, ProgressReport{progress, context},
                  ReadUnits);
}

KD_STATUS device::EraseFlash(DeviceEntry& entry, std::int32_t area, std::int32_t block, std::int32_t count) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_FLASH_Erase";
  FlashArea flashArea;
  // Area 0 is code flash, 1 is data flash, and any other value is refused.
  if (area == 0) {
    // Walking downwards from `block` must not pass block 0.
    if (block > kLastCodeFlashBlock || std::int64_t{block} + 1 < count) {
      log::Trace(kTag, "[Error] C-Flash : Block Number Error\r\n");
      return KD_INVALID_ARGS;
    }
    flashArea = FlashArea::kCodeFlash;
  } else if (area == 1) {
    // Only data flash needs user boot. This is tested before its block numbers, so a board out of
    // user boot gets KD_NOT_USER_BOOT even for bad blocks.
    if (!InUserBoot(entry)) {
      log::Trace(kTag, "%s", kNotUserBoot);
      return KD_NOT_USER_BOOT;
    }
    // A run starting k blocks after the first data block may have at most kDataFlashBlockCount − k
    // blocks. The subtraction is done in 64 bits.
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
  return EraseBlocks(entry, kTag, rxwire::kFlashErase, flashArea, block, count);
}

KD_STATUS device::GetFlashBlankAddress(DeviceEntry& entry, std::int32_t block, std::uint32_t* pAddress) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_FLASH_GetBlankAddress";
  if (!pAddress) {
    log::Trace(kTag, "[Error] pAddress is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  // The order here is pointer, then block range, then user boot, unlike EraseFlash.
  if (block < kFirstDataFlashBlock || block > kLastDataFlashBlock) {
    log::Trace(kTag, "[Error] Block Number is Out of Range\r\n");
    return KD_INVALID_ARGS;
  }
  if (!InUserBoot(entry)) {
    log::Trace(kTag, "%s", kNotUserBoot);
    return KD_NOT_USER_BOOT;
  }
  std::uint8_t answer[4] = {};
  // The block goes in the 16-bit parameter with address 0. The board answers with a 4-byte
  // big-endian address.
  const KD_STATUS status = protocol::ReceiveDataCommand(entry, rxwire::kFlashGetBlankAddress, 0, answer, sizeof answer,
                                                        nullptr, static_cast<std::uint16_t>(block));
  if (status != KD_OK) {
    log::Trace(kTag, "[Error] ブランクアドレスの取得に失敗しました\r\n");
    return status;
  }
  *pAddress = platform::LoadBe32(answer);
  return KD_OK;
}

}  // namespace kdrx
