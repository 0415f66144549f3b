// The command exports: a command with no data, with data to send, to receive,
// or both.
#include "core/library.h"
#include "kdrx/kdrx.h"
#include "protocol/commands.h"

using namespace kdrx;

extern "C" {

// Each of the four command exports checks the handle first and returns KD_INVALID_HANDLE before
// any command is sent. Everything else is forwarded unchanged.
KDRX_API KD_STATUS KD_RX_NoDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param16) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_NoDataCommand");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::NoDataCommand(*entry, command, param16);
}

// data and size describe what is sent; pSent goes to protocol::SendDataCommand as given.
KDRX_API KD_STATUS KD_RX_SendDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param32, const void* data,
                                         uint32_t size, uint32_t* pSent, uint32_t param16) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SendDataCommand");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::SendDataCommand(*entry, command, param32, data, size, pSent, param16);
}

// buffer receives up to size bytes under protocol::ReceiveDataCommand; pReceived is passed through
// unchecked.
KDRX_API KD_STATUS KD_RX_ReceiveDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param32, void* buffer,
                                            uint32_t size, uint32_t* pReceived, uint32_t param16) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_ReceiveDataCommand");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::ReceiveDataCommand(*entry, command, param32, buffer, size, pReceived, param16);
}

// A single buffer is passed for both the sending and the receiving side, with separate pSent and
// pReceived counts.
KDRX_API KD_STATUS KD_RX_SendReceiveDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param32, void* buffer,
                                                uint32_t size, uint32_t* pSent, uint32_t* pReceived, uint32_t param16) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SendReceiveDataCommand");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::SendReceiveDataCommand(*entry, command, param32, buffer, size, pSent, pReceived, param16);
}

}  // extern "C"
