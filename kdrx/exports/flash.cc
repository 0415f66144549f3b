// The flash programming exports. Start and finish of a session trace under
// the tag of the command without data they send.
#include "core/library.h"
#include "device/data_flash.h"
#include "device/flash.h"
#include "kdrx/kdrx.h"

using namespace kdrx;

namespace {

// Start and finish both trace a refused handle under the no-data command tag. The with-progress
// and plain variants share the read and write tags.
constexpr char kNoDataCommandTag[] = "[KD_RX_LIB]KD_RX_NoDataCommand";
constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_FLASH_WriteData";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_FLASH_ReadData";

}  // namespace

extern "C" {

// Start and finish differ only in the device call; each returns KD_INVALID_HANDLE when the handle
// is refused.
KDRX_API KD_STATUS KD_RX_FLASH_Start(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, kNoDataCommandTag);
  return entry ? device::FlashStart(*entry) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_FLASH_Finish(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, kNoDataCommandTag);
  return entry ? device::FlashFinish(*entry) : KD_INVALID_HANDLE;
}

// The progress callback and its context go to device::WriteFlash unchanged. size is a signed
// 32-bit value.
KDRX_API KD_STATUS KD_RX_FLASH_WriteDataWithProgress(KD_HANDLE handle, uint32_t address, const void* pData,
                                                     int32_t size, KD_FLASH_PROGRESS progress, void* context) {
  DeviceEntry* entry = CheckedEntry(handle, kWriteTag);
  return entry ? device::WriteFlash(*entry, address, pData, size, progress, context) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_FLASH_ReadDataWithProgress(KD_HANDLE handle, uint32_t address, void* pData, int32_t size,
                                                    KD_FLASH_PROGRESS progress, void* context) {
  DeviceEntry* entry = CheckedEntry(handle, kReadTag);
  return entry ? device::ReadFlash(*entry, address, pData, size, progress, context) : KD_INVALID_HANDLE;
}

// The plain variant is the progress variant with a null callback and a null context.
KDRX_API KD_STATUS KD_RX_FLASH_WriteData(KD_HANDLE handle, uint32_t address, const void* pData, int32_t size) {
  DeviceEntry* entry = CheckedEntry(handle, kWriteTag);
  return entry ? device::WriteFlash(*entry, address, pData, size, nullptr, nullptr) : KD_INVALID_HANDLE;
}

// The same as the progress read, with both callback arguments null.
KDRX_API KD_STATUS KD_RX_FLASH_ReadData(KD_HANDLE handle, uint32_t address, void* pData, int32_t size) {
  DeviceEntry* entry = CheckedEntry(handle, kReadTag);
  return entry ? device::ReadFlash(*entry, address, pData, size, nullptr, nullptr) : KD_INVALID_HANDLE;
}

// area, block and count go to device::EraseFlash as given.
KDRX_API KD_STATUS KD_RX_FLASH_Erase(KD_HANDLE handle, int32_t area, int32_t block, int32_t count) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_FLASH_Erase");
  return entry ? device::EraseFlash(*entry, area, block, count) : KD_INVALID_HANDLE;
}

// The blank address for block comes back through pAddress from device::GetFlashBlankAddress.
KDRX_API KD_STATUS KD_RX_FLASH_GetBlankAddress(KD_HANDLE handle, int32_t block, uint32_t* pAddress) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_FLASH_GetBlankAddress");
  return entry ? device::GetFlashBlankAddress(*entry, block, pAddress) : KD_INVALID_HANDLE;
}

}  // extern "C"
