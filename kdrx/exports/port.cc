// The 8-bit port exports.
#include "device/port.h"

#include "core/library.h"
#include "kdrx/kdrx.h"

using namespace kdrx;

extern "C" {

// Both PORT exports resolve the handle first. A rejected handle returns KD_INVALID_HANDLE without
// calling into device::.
KDRX_API KD_STATUS KD_RX_PORT_Write8Bit(KD_HANDLE handle, uint32_t port, uint8_t value, uint8_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PORT_Write8Bit");
  return entry ? device::WritePort8Bit(*entry, port, value, mask) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PORT_Read8Bit(KD_HANDLE handle, uint32_t port, uint8_t* pValue) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PORT_Read8Bit");
  // pValue is not checked here and is passed to device::ReadPort8Bit even when null.
  return entry ? device::ReadPort8Bit(*entry, port, pValue) : KD_INVALID_HANDLE;
}

}  // extern "C"
