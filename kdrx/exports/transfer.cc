// The raw transfer exports: send, receive, queue status, purge, time-outs.
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "protocol/commands.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_Send(KD_HANDLE handle, const void* data, uint32_t size, uint32_t* pWritten) {
  // The tag is one local constant so the handle check and the null-data trace both use the same
  // text.
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_Send";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  // Only data is checked here. pWritten may still reach protocol::Send as null.
  if (!data) {
    log::Trace(kTag, "[Error] pData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  return protocol::Send(*entry, data, size, pWritten);
}

KDRX_API KD_STATUS KD_RX_Receive(KD_HANDLE handle, void* buffer, uint32_t size, uint32_t* pRead) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_Receive");
  if (!entry) return KD_INVALID_HANDLE;
  // A null buffer is refused here without a trace, unlike Send, and pRead passes unchecked.
  if (!buffer) return KD_INVALID_ARGS;
  return protocol::Receive(*entry, buffer, size, pRead);
}

KDRX_API KD_STATUS KD_RX_GetQueueStatus(KD_HANDLE handle, uint32_t* pCount) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_GetQueueStatus";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  // Without pCount the call fails before protocol::GetQueueStatus is reached.
  if (!pCount) {
    log::Trace(kTag, "[Error] pnData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  return protocol::GetQueueStatus(*entry, pCount);
}

KDRX_API KD_STATUS KD_RX_Purge(KD_HANDLE handle, uint32_t flags) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_Purge");
  if (!entry) return KD_INVALID_HANDLE;
  // flags is forwarded as a bit set of KD_PURGE_RX and KD_PURGE_TX without validation.
  return protocol::Purge(*entry, flags);
}

KDRX_API KD_STATUS KD_RX_SetTimeouts(KD_HANDLE handle, uint32_t readMs, uint32_t writeMs) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SetTimeouts");
  if (!entry) return KD_INVALID_HANDLE;
  // Both values, including zeros, go to protocol::SetTimeouts as given. Any rule about what 0
  // means is applied there, not here.
  return protocol::SetTimeouts(*entry, readMs, writeMs);
}

}  // extern "C"
