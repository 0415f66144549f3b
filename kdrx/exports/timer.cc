// The 16-bit timer exports.
#include "device/timer.h"

#include "core/library.h"
#include "kdrx/kdrx.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_PTC_SetMode(KD_HANDLE handle, uint32_t mask, uint16_t mode) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_SetMode");
  // Every PTC export resolves the handle under a tag naming itself. The mask is forwarded
  // unchanged, so the 0xC7C7 channel check is not made in this file.
  return entry ? device::SetTimerMode(*entry, mask, mode) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_SetPWM(KD_HANDLE handle, uint32_t mask, double clock, double* pFrequency, double* pDuty,
                                    double* pPhase) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_SetPWM");
  // clock is passed by value. The three doubles are passed by pointer so the applied values can be
  // written back, and a null pDuty or pPhase reaches device::SetTimerPwm as null.
  return entry ? device::SetTimerPwm(*entry, mask, clock, pFrequency, pDuty, pPhase) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_Start(KD_HANDLE handle, uint32_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_Start");
  // Start and Stop take only the channel mask, with no other argument to validate here.
  return entry ? device::StartTimers(*entry, mask) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_Stop(KD_HANDLE handle, uint32_t mask) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_Stop");
  return entry ? device::StopTimers(*entry, mask) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_ReadStatus(KD_HANDLE handle, uint32_t* pStatus) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_ReadStatus");
  // pStatus is not tested before the call.
  return entry ? device::ReadTimerStatus(*entry, pStatus) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_SetCount(KD_HANDLE handle, uint32_t mask, const uint16_t* pCount) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_SetCount");
  // pCount points at one count or eight, depending on the mask. This file checks neither the
  // pointer nor the length it must have.
  return entry ? device::SetTimerCounts(*entry, mask, pCount) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_GetCount(KD_HANDLE handle, uint32_t mask, uint16_t* pCount) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_GetCount");
  // The array must have room for as many counts as the mask selects, for example eight for 0xC7C7.
  return entry ? device::GetTimerCounts(*entry, mask, pCount) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_SetNumberOfPulse(KD_HANDLE handle, uint32_t mask, uint32_t nPulse) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_SetNumberOfPulse");
  // A pulse count of 0 is passed through here rather than refused.
  return entry ? device::SetTimerPulseCount(*entry, mask, nPulse) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_PTC_GetNumberOfPulse(KD_HANDLE handle, uint32_t mask, uint32_t* pnPulse) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_PTC_GetNumberOfPulse");
  // pnPulse may reach device::GetTimerPulseCount as null.
  return entry ? device::GetTimerPulseCount(*entry, mask, pnPulse) : KD_INVALID_HANDLE;
}

}  // extern "C"
