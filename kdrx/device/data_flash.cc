// Data flash of a board in normal operation: 128-byte writes and reads,
// block erase, the blank test of a unit, and the record log kept over the
// blank test (every write appends a record, a read returns the newest);
// behind the data flash exports (exports/data_flash.cc).
#include "device/data_flash.h"

#include <cstring>

#include "device/erase_walk.h"
#include "device/flash_layout.h"
#include "device/refusal.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

namespace kdrx {

using namespace kdrx::flash;

namespace {

constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_WriteDataIntoDataFlash";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_ReadDataFromDataFlash";
constexpr char kEraseTag[] = "[KD_RX_LIB]KD_RX_EraseDataFlash";
constexpr char kSysReadTag[] = "[KD_RX_LIB]KD_RX_DFlashSysRead";
constexpr char kSysWriteTag[] = "[KD_RX_LIB]KD_RX_DFlashSysWrite";
constexpr char kBlankTag[] = "[KD_RX_LIB]KD_RX_CheckBlankInDataFlash";

// The blank test's answer for a unit that holds no data.
constexpr std::uint16_t kUnitBlank = 1;
constexpr std::uint16_t kUnitHoldsData = 0;
// A record log spans at most this many blocks.
constexpr std::int32_t kMaxRecordBlocks = 15;
// Record logs are written only from DB06 on; the blocks before it are the
// application's plain data area.
constexpr std::int32_t kFirstRecordWriteBlock = 44;

// The start address of a record run, traced.
std::uint32_t RecordRunStart(const char* tag, std::int32_t block) {
  const std::uint32_t start = DataFlashBlockAddress(block);
  log::Trace(tag, "Block[%02d] to Address : 0x%08X\r\n", block, start);
  return start;
}

// The run rules of both record-log calls: count, then the run's blocks,
// then the record pointer.
KD_STATUS CheckRecordRun(const char* tag, std::int32_t block, std::int32_t count, std::int32_t lowestBlock,
                         const void* data) {
  if (count < 1 || count > kMaxRecordBlocks) return RefuseArguments(tag, "[Error] Block Number is Out of Range\r\n");
  if (block < lowestBlock || std::int64_t{block} + count - 1 > kLastDataFlashBlock) {
    return RefuseArguments(tag, "[Error] Last Block is Out of Range\r\n");
  }
  if (!data) return RefuseArguments(tag, "[Error] pData is NULL\r\n");
  return KD_OK;
}

}  // namespace

KD_STATUS device::WriteDataIntoDataFlash(DeviceEntry& entry, uint32_t address, const void* pData, uint32_t nData) {
  if (!pData) return RefuseArguments(kWriteTag, "[Error] pData is NULL\r\n");
  if (nData % kDataFlashUnit != 0) return RefuseArguments(kWriteTag, "[Error] nData Unit Error\r\n");
  if (address % kDataFlashUnit != 0) return RefuseArguments(kWriteTag, "[Error] Address Unit Error\r\n");
  if (!InWritableDataFlash(address, nData)) return RefuseArguments(kWriteTag, "[Error] Address is Out of Range\r\n");
  const auto* data = static_cast<const std::uint8_t*>(pData);
  for (std::uint32_t done = 0; done < nData; done += kDataFlashUnit) {
    const std::uint32_t unitAddress = address + done;
    const KD_STATUS status =
        protocol::SendDataCommand(entry, rxwire::kWriteDataFlash, unitAddress, data + done, kDataFlashUnit, nullptr, 0);
    if (status != KD_OK) {
      log::Trace(kWriteTag, "[Error] アドレス H'%08X にデータを書き込めません (Error Code = 0x%08X)\r\n", unitAddress,
                 status);
      return status;
    }
    log::Trace(kWriteTag, "アドレス H'%08X へデータを書き込みました\r\n", unitAddress);
  }
  return KD_OK;
}

KD_STATUS device::ReadDataFromDataFlash(DeviceEntry& entry, uint32_t address, void* pData, uint32_t nData) {
  if (!pData) return RefuseArguments(kReadTag, "[Error] pData is NULL\r\n");
  if (nData % kDataFlashUnit != 0) return RefuseArguments(kReadTag, "[Error] nData Unit Error\r\n");
  // Only the start is compared: a read may run on to the end of data
  // flash, where the board refuses the first unit beyond it.
  if (address < kDataFlashFirst || address > kDataFlashLast) {
    return RefuseArguments(kReadTag, "[Error] Address is Out of Range\r\n");
  }
  if (address % kDataFlashUnit != 0) return RefuseArguments(kReadTag, "[Error] Address Unit Error\r\n");
  auto* data = static_cast<std::uint8_t*>(pData);
  for (std::uint32_t done = 0; done < nData; done += kDataFlashUnit) {
    const std::uint32_t unitAddress = address + done;
    KD_STATUS status = protocol::ReceiveDataCommand(entry, rxwire::kReadDataFlash, unitAddress, data + done,
                                                    kDataFlashUnit, nullptr, 0);
    // The board does not send an erased unit; it reads as erased cells do.
    if (status == KD_BLANK) {
      std::memset(data + done, 0xFF, kDataFlashUnit);
      status = KD_OK;
    }
    if (status != KD_OK) {
      log::Trace(kReadTag, "[Error] アドレス H'%08X からデータを読み出せません (Error Code = 0x%08X)\r\n", unitAddress,
                 status);
      return status;
    }
    log::Trace(kReadTag, "アドレス H'%08X からデータを読み出しました\r\n", unitAddress);
  }
  return KD_OK;
}

KD_STATUS device::EraseDataFlash(DeviceEntry& entry, int32_t block, int32_t count) {
  if (!ErasableDataFlashRun(block, count)) {
    return RefuseArguments(kEraseTag, "[Error] Block Number is Out of Range\r\n");
  }
  return EraseBlocks(entry, kEraseTag, rxwire::kEraseDataFlash, FlashArea::kDataFlash, block, count);
}

KD_STATUS device::CheckBlankInDataFlash(DeviceEntry& entry, uint32_t address, uint16_t* pResult) {
  constexpr const char* kTag = kBlankTag;
  if (!pResult) return RefuseArguments(kTag, "[Error] pResult is NULL\r\n");
  if (address % kDataFlashUnit != 0) return RefuseArguments(kTag, "[Error] Address Unit Error\r\n");
  if (address < kDataFlashFirst || address > kDataFlashLast) {
    return RefuseArguments(kTag, "[Error] Address is Out of Range\r\n");
  }
  std::uint8_t answer[2] = {};
  const KD_STATUS status =
      protocol::ReceiveDataCommand(entry, rxwire::kCheckBlankDataFlash, address, answer, sizeof answer, nullptr, 0);
  if (status != KD_OK) {
    log::Trace(kTag, "[Error] ブランクチェックに失敗しました (Error Code = 0x%08X)\r\n", status);
    return status;
  }
  *pResult = platform::LoadBe16(answer);
  return KD_OK;
}

// The newest record of the run from `start`: the last slot that is not
// blank, found scanning from the end.
KD_STATUS device::ReadNewestRecord(DeviceEntry& entry, std::uint32_t start, std::int32_t count, void* pData) {
  std::uint32_t slot = start + static_cast<std::uint32_t>(count) * kDataFlashBlockSize - kDataFlashUnit;
  std::uint16_t blank = 0;
  for (;; slot -= kDataFlashUnit) {
    if (KD_STATUS status = device::CheckBlankInDataFlash(entry, slot, &blank); status != KD_OK) return status;
    if (blank == kUnitHoldsData) break;
    if (blank == kUnitBlank) log::Trace(kSysReadTag, "Address[0x%08X] is Blank\r\n", slot);
    if (slot == start) break;
  }
  if (blank == kUnitBlank) return KD_BLANK;
  return device::ReadDataFromDataFlash(entry, slot, pData, kDataFlashUnit);
}

// Appends a record to the run from `block`: into its first blank slot, or
// into its first slot after erasing a full run.
KD_STATUS device::AppendRecord(DeviceEntry& entry, std::uint32_t start, std::int32_t block, std::int32_t count,
                       const void* pData) {
  const std::uint32_t last = start + static_cast<std::uint32_t>(count) * kDataFlashBlockSize - kDataFlashUnit;
  std::uint32_t slot = start;
  std::uint16_t blank = 0;
  for (;; slot += kDataFlashUnit) {
    if (KD_STATUS status = device::CheckBlankInDataFlash(entry, slot, &blank); status != KD_OK) return status;
    if (blank == kUnitBlank) break;
    if (blank == kUnitHoldsData) log::Trace(kSysWriteTag, "Address[0x%08X] is not Blank\r\n", slot);
    if (slot == last) break;
  }
  if (blank == kUnitHoldsData) {
    // A full run starts over: its records are lost from here on.
    if (KD_STATUS status = device::EraseDataFlash(entry, block, count); status != KD_OK) return status;
    log::Trace(kSysWriteTag, "From Block[%02d] to %d Blocks Erased\r\n", block, count);
    slot = start;
  }
  return device::WriteDataIntoDataFlash(entry, slot, pData, kDataFlashUnit);
}

KD_STATUS device::DFlashSysRead(DeviceEntry& entry, std::int32_t block, std::int32_t count, void* pData) {
  if (KD_STATUS refused = CheckRecordRun(kSysReadTag, block, count, kFirstDataFlashBlock, pData); refused != KD_OK) {
    return refused;
  }
  return ReadNewestRecord(entry, RecordRunStart(kSysReadTag, block), count, pData);
}

KD_STATUS device::CheckRecordRead(std::int32_t block, std::int32_t count, const void* pData, std::uint32_t* pStart) {
  if (KD_STATUS refused = CheckRecordRun(kSysReadTag, block, count, kFirstDataFlashBlock, pData); refused != KD_OK) {
    return refused;
  }
  *pStart = RecordRunStart(kSysReadTag, block);
  return KD_OK;
}

KD_STATUS device::CheckRecordWrite(std::int32_t block, std::int32_t count, const void* pData, std::uint32_t* pStart) {
  if (KD_STATUS refused = CheckRecordRun(kSysWriteTag, block, count, kFirstRecordWriteBlock, pData);
      refused != KD_OK) {
    return refused;
  }
  *pStart = RecordRunStart(kSysWriteTag, block);
  return KD_OK;
}

}  // namespace kdrx
