// The serial channel exports.
#include "device/serial.h"

#include "core/library.h"
#include "kdrx/kdrx.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_SCI_SetMode(KD_HANDLE handle, uint32_t channel, uint32_t mode1, uint32_t mode2,
                                     const char* pCharacters, int32_t characterCount) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SCI_SetMode");
  // Channel, modes, pointer and signed count go unchanged to device::SetSerialMode, so a count of
  // -1 arrives as -1. None of these values is range-checked in this file.
  return entry ? device::SetSerialMode(*entry, channel, mode1, mode2, pCharacters, characterCount) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_SCI_ReadStatus(KD_HANDLE handle, uint32_t channel, uint8_t* pStatus, uint32_t* pValue) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SCI_ReadStatus");
  // Either output pointer may be null, and both are forwarded without a test.
  return entry ? device::ReadSerialStatus(*entry, channel, pStatus, pValue) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_SCI_SendData(KD_HANDLE handle, uint32_t channel, const void* pData, uint32_t size,
                                      uint32_t* pSent) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SCI_SendData");
  // Only the handle is checked here. pData, size and pSent reach device::SendSerialData as given,
  // so the 511-byte limit is not applied at this level.
  return entry ? device::SendSerialData(*entry, channel, pData, size, pSent) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_SCI_ReceiveData(KD_HANDLE handle, uint32_t channel, void* pData, uint32_t size,
                                         uint32_t* pReceived) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SCI_ReceiveData");
  // As with sending, the buffer, size and count pointer pass through unchecked.
  return entry ? device::ReceiveSerialData(*entry, channel, pData, size, pReceived) : KD_INVALID_HANDLE;
}

}  // extern "C"
