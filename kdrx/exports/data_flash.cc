// The data flash exports of a board in normal operation, and its record
// logs.
#include "core/library.h"
#include "device/data_flash.h"
#include "kdrx/kdrx.h"

namespace {

constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_WriteDataIntoDataFlash";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_ReadDataFromDataFlash";
constexpr char kEraseTag[] = "[KD_RX_LIB]KD_RX_EraseDataFlash";
constexpr char kBlankTag[] = "[KD_RX_LIB]KD_RX_CheckBlankInDataFlash";

}  // namespace

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_WriteDataIntoDataFlash(KD_HANDLE handle, uint32_t address, const void* pData, uint32_t nData) {
  DeviceEntry* entry = CheckedEntry(handle, kWriteTag);
  return entry ? device::WriteDataIntoDataFlash(*entry, address, pData, nData) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_ReadDataFromDataFlash(KD_HANDLE handle, uint32_t address, void* pData, uint32_t nData) {
  DeviceEntry* entry = CheckedEntry(handle, kReadTag);
  return entry ? device::ReadDataFromDataFlash(*entry, address, pData, nData) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_EraseDataFlash(KD_HANDLE handle, int32_t block, int32_t count) {
  DeviceEntry* entry = CheckedEntry(handle, kEraseTag);
  return entry ? device::EraseDataFlash(*entry, block, count) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_CheckBlankInDataFlash(KD_HANDLE handle, uint32_t address, uint16_t* pResult) {
  DeviceEntry* entry = CheckedEntry(handle, kBlankTag);
  return entry ? device::CheckBlankInDataFlash(*entry, address, pResult) : KD_INVALID_HANDLE;
}

// The record calls check the handle where the blank test of their first
// slot did, so a bad call is refused with the same traces in the same order.
KDRX_API KD_STATUS KD_RX_DFlashSysRead(KD_HANDLE handle, int32_t block, int32_t count, void* pData) {
  std::uint32_t start = 0;
  if (KD_STATUS refused = device::CheckRecordRead(block, count, pData, &start); refused != KD_OK) return refused;
  DeviceEntry* entry = CheckedEntry(handle, kBlankTag);
  return entry ? device::ReadNewestRecord(*entry, start, count, pData) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_DFlashSysWrite(KD_HANDLE handle, int32_t block, int32_t count, const void* pData) {
  std::uint32_t start = 0;
  if (KD_STATUS refused = device::CheckRecordWrite(block, count, pData, &start); refused != KD_OK) return refused;
  DeviceEntry* entry = CheckedEntry(handle, kBlankTag);
  return entry ? device::AppendRecord(*entry, start, block, count, pData) : KD_INVALID_HANDLE;
}

}  // extern "C"
