// The D/A converter exports.
#include "device/dac.h"

#include "core/library.h"
#include "kdrx/kdrx.h"

using namespace kdrx;

extern "C" {

// Only the handle is checked here. pFrequency, param4, conversionCount and param6 go to
// device::SetDacMode unchanged.
KDRX_API KD_STATUS KD_RX_DAC_SetMode(KD_HANDLE handle, uint32_t mask, double* pFrequency, uint32_t param4,
                                     uint32_t conversionCount, uint32_t param6) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_DAC_SetMode");
  return entry ? device::SetDacMode(*entry, mask, pFrequency, param4, conversionCount, param6) : KD_INVALID_HANDLE;
}

// The data values are 16-bit and are passed through with the channel mask.
KDRX_API KD_STATUS KD_RX_DAC_WriteData(KD_HANDLE handle, uint32_t mask, const uint16_t* pData) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_DAC_WriteData");
  return entry ? device::WriteDacData(*entry, mask, pData) : KD_INVALID_HANDLE;
}

// pData is forwarded as given for device::ReadDacData to fill.
KDRX_API KD_STATUS KD_RX_DAC_ReadData(KD_HANDLE handle, uint32_t mask, uint16_t* pData) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_DAC_ReadData");
  return entry ? device::ReadDacData(*entry, mask, pData) : KD_INVALID_HANDLE;
}

// Start and stop take only the mask; like every export here, they return KD_INVALID_HANDLE without
// touching the device layer when the handle is refused.
KDRX_API KD_STATUS KD_RX_DAC_Start(KD_HANDLE handle, uint32_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_DAC_Start");
  return entry ? device::StartDac(*entry, mask) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_DAC_Stop(KD_HANDLE handle, uint32_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_DAC_Stop");
  return entry ? device::StopDac(*entry, mask) : KD_INVALID_HANDLE;
}

// The count comes back as a 32-bit value through pCount.
KDRX_API KD_STATUS KD_RX_DAC_GetCount(KD_HANDLE handle, uint32_t mask, uint32_t* pCount) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_DAC_GetCount");
  return entry ? device::GetDacCount(*entry, mask, pCount) : KD_INVALID_HANDLE;
}

}  // extern "C"
