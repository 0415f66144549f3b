// The driver channels' exports (KDU_*): each one calls the kdu:: function of
// the same name (usb/kdu.h), which checks its arguments and the slot.
#include "kdrx/kdrx.h"
#include "usb/kdu.h"

using namespace kdrx;

extern "C" {

// Unlike the other wrappers here, this one does not forward its second parameter: kdu::ListDevices
// always receives nullptr, so whatever pointer the caller passes there is never read or written.
KDRX_API KD_STATUS KDU_ListDevices(uint32_t* pCount, void*, uint32_t flags) {
  return kdu::ListDevices(pCount, nullptr, flags);
}
// The member index and both pipe digits go to kdu::OpenByPipe exactly as given. This file checks
// none of them, so every range check and slot choice happens in kdu.
KDRX_API KD_STATUS KDU_OpenByPipe(int32_t member, uint32_t* pIndex, uint32_t a, uint32_t b) {
  return kdu::OpenByPipe(member, pIndex, a, b);
}
// This open takes no pipe digits, so kdu::Open chooses them. Callers that need other pipes use
// KDU_OpenByPipe instead.
KDRX_API KD_STATUS KDU_Open(int32_t member, uint32_t* pIndex) { return kdu::Open(member, pIndex); }
// The path is forwarded as a raw UTF-16 pointer. No narrow form exists here, so callers must
// supply char16_t text themselves.
KDRX_API KD_STATUS KDU_OpenByDevicePathW(const char16_t* path, uint32_t* pIndex, uint32_t a, uint32_t b) {
  return kdu::OpenByDevicePathW(path, pIndex, a, b);
}
// All seven parameters are passed in order. Each output pointer may be null here because none is
// tested before the call.
KDRX_API KD_STATUS KDU_GetDevicePathW(uint32_t index, char16_t* buffer, uint32_t bufferChars, uint32_t* pLength,
                                      uint32_t* pA, uint32_t* pB, void** pHandle) {
  return kdu::GetDevicePathW(index, buffer, bufferChars, pLength, pA, pB, pHandle);
}
KDRX_API KD_STATUS KDU_Close(uint32_t index) { return kdu::Close(index); }
// pRead is forwarded unchecked, so whether a null count pointer is refused depends on kdu::Read.
KDRX_API KD_STATUS KDU_Read(uint32_t index, void* buffer, uint32_t size, uint32_t* pRead) {
  return kdu::Read(index, buffer, size, pRead);
}
KDRX_API KD_STATUS KDU_Write(uint32_t index, const void* data, uint32_t size, uint32_t* pWritten) {
  return kdu::Write(index, data, size, pWritten);
}
KDRX_API KD_STATUS KDU_GetQueueStatus(uint32_t index, uint32_t* pCount) { return kdu::GetQueueStatus(index, pCount); }
// flags is passed through as a bit set, so KD_PURGE_RX and KD_PURGE_TX may be combined in one
// call.
KDRX_API KD_STATUS KDU_Purge(uint32_t index, uint32_t flags) { return kdu::Purge(index, flags); }
KDRX_API KD_STATUS KDU_SetTimeouts(uint32_t index, uint32_t readMs, uint32_t writeMs) {
  return kdu::SetTimeouts(index, readMs, writeMs);
}
KDRX_API KD_STATUS KDU_ResetDevice(uint32_t index) { return kdu::ResetDevice(index); }
KDRX_API KD_STATUS KDU_GetDeviceDescriptor(uint32_t index, void* buffer, uint32_t* pLength) {
  return kdu::GetDeviceDescriptor(index, buffer, pLength);
}
KDRX_API KD_STATUS KDU_GetConfigDescriptor(uint32_t index, void* buffer, uint32_t* pLength) {
  return kdu::GetConfigDescriptor(index, buffer, pLength);
}
KDRX_API KD_STATUS KDU_GetSerialNumber(uint32_t index, char16_t* buffer, uint32_t* pLength) {
  return kdu::GetSerialNumber(index, buffer, pLength);
}
KDRX_API KD_STATUS KDU_GetDeviceParam(uint32_t index, void* buffer) { return kdu::GetDeviceParam(index, buffer); }
// A null parameters pointer is forwarded as null rather than refused.
KDRX_API KD_STATUS KDU_SetRxParam(uint32_t index, const uint32_t* parameters) {
  return kdu::SetRxParam(index, parameters);
}
KDRX_API KD_STATUS KDU_SendControlTransfer(uint32_t index, const void* request, uint32_t requestSize, void* buffer,
                                           uint32_t bufferSize, uint32_t* pReturned) {
  return kdu::SendControlTransfer(index, request, requestSize, buffer, bufferSize, pReturned);
}
// The overlapped record is passed by address, and mode decides whether kdu uses it. The caller's
// record must therefore outlive this call when a wait stays pending.
KDRX_API KD_STATUS KDU_WaitRx(uint32_t index, uint32_t mode, KDU_OVERLAPPED* overlapped, uint32_t timeoutMs,
                              uint32_t* pBytes) {
  return kdu::WaitRx(index, mode, overlapped, timeoutMs, pBytes);
}

}  // extern "C"
