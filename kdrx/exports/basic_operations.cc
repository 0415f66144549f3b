// The basic command exports: firmware version, operation mode, hardware
// status, initialisation, memory write and read, abort.
#include "core/library.h"
#include "kdrx/kdrx.h"
#include "protocol/commands.h"

using namespace kdrx;

extern "C" {

// Each export here resolves the handle through CheckedEntry under its own tag. A null entry
// returns KD_INVALID_HANDLE before any protocol call, and the out pointers go on unchecked.
KDRX_API KD_STATUS KD_RX_GetFirmwareVersion(KD_HANDLE handle, uint32_t* pVersion) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetFirmwareVersion");
  return entry ? protocol::GetFirmwareVersion(*entry, pVersion) : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_RX_GetOperationMode(KD_HANDLE handle, uint16_t* pMode) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetOperationMode");
  return entry ? protocol::GetOperationMode(*entry, pMode) : KD_INVALID_HANDLE;
}

// pStatus is passed as given; checking it is left to protocol::GetHardwareStatus.
KDRX_API KD_STATUS KD_RX_GetHardwareStatus(KD_HANDLE handle, uint32_t* pStatus) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetHardwareStatus");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::GetHardwareStatus(*entry, pStatus);
}

KDRX_API KD_STATUS KD_RX_Initialize(KD_HANDLE handle, uint32_t value) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_Initialize");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::Initialize(*entry, value);
}

// Only the handle is checked here; address, data, size and access go to protocol::WriteData
// exactly as received.
KDRX_API KD_STATUS KD_RX_WriteData(KD_HANDLE handle, uint32_t address, const void* data, uint32_t size,
                                   uint32_t access) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_WriteData");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::WriteData(*entry, address, data, size, access);
}

// buffer and size go through unchanged, as for the write.
KDRX_API KD_STATUS KD_RX_ReadData(KD_HANDLE handle, uint32_t address, void* buffer, uint32_t size, uint32_t access) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_ReadData");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::ReadData(*entry, address, buffer, size, access);
}

// The abort's handle trace names the command function it has always gone
// through.
KDRX_API KD_STATUS KD_RX_Abort(KD_HANDLE handle) {
  // The tag passed is the no-data command's, so a bad handle here is traced under that name and
  // not under KD_RX_Abort.
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_NoDataCommand");
  return entry ? protocol::Abort(*entry) : KD_INVALID_HANDLE;
}

}  // extern "C"
