// The software counter exports.
#include "device/counter.h"

#include "core/library.h"
#include "kdrx/kdrx.h"

using namespace kdrx;

extern "C" {

// Every counter export resolves the handle under its own tag and returns KD_INVALID_HANDLE for an
// unknown one. The mask and values are forwarded to the device layer.
KDRX_API KD_STATUS KD_RX_SWC_SetMode(KD_HANDLE handle, uint32_t mask, uint16_t mode) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SWC_SetMode");
  return entry ? device::SetCounterMode(*entry, mask, mode) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_SWC_Start(KD_HANDLE handle, uint32_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SWC_Start");
  return entry ? device::StartCounters(*entry, mask) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_SWC_Stop(KD_HANDLE handle, uint32_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SWC_Stop");
  return entry ? device::StopCounters(*entry, mask) : KD_INVALID_HANDLE;
}

// The counts here are 32-bit values, one array pointer for the channels the mask selects.
KDRX_API KD_STATUS KD_RX_SWC_SetCount(KD_HANDLE handle, uint32_t mask, const uint32_t* pCount) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SWC_SetCount");
  return entry ? device::SetCounterCounts(*entry, mask, pCount) : KD_INVALID_HANDLE;
}

// pCount is forwarded as given and is filled by device::GetCounterCounts.
KDRX_API KD_STATUS KD_RX_SWC_GetCount(KD_HANDLE handle, uint32_t mask, uint32_t* pCount) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SWC_GetCount");
  return entry ? device::GetCounterCounts(*entry, mask, pCount) : KD_INVALID_HANDLE;
}

}  // extern "C"
