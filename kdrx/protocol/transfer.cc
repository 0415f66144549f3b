// Raw transfers on a device's main channel, by interface: the USB driver
// channel or the LAN socket.
#include <algorithm>
#include <mutex>

#include "frame/library.h"
#include "frame/user_log.h"
#include "kdrx/kdrx.h"
#include "lan/socket_transport.h"
#include "usb/kdu.h"

using namespace kdrx;

namespace {

constexpr std::uint32_t kLongestLanTimeout = 0xF0000000;

KD_STATUS WrongInterface(const char* tag) {
  log::Trace(tag, "[Error] Invalid Interface Type\r\n");
  return KD_INVALID_HANDLE;
}

}  // namespace

extern "C" {

KDRX_API KD_STATUS KD_RX_Send(KD_HANDLE handle, const void* data, uint32_t size, uint32_t* pWritten) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_Send";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (!data) {
    log::Trace(kTag, "[Error] pData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  if (pWritten) *pWritten = 0;
  if (size == 0) return KD_OK;
  if (entry->IsUsb()) {
    if (!IsKduIndex(entry->mainChannel)) return KD_INVALID_HANDLE;
    if (!pWritten) return KD_INVALID_PARAMETER;
    return KduWrite(entry->mainChannel, data, size, pWritten);
  }
  if (entry->IsLan()) return KD_LAN_Write(entry->socket(), data, size, pWritten, entry->writeTimeout);
  return WrongInterface(kTag);
}

KDRX_API KD_STATUS KD_RX_Receive(KD_HANDLE handle, void* buffer, uint32_t size, uint32_t* pRead) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_Receive";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (!buffer) return KD_INVALID_ARGS;
  if (pRead) *pRead = 0;
  if (size == 0) return KD_OK;
  if (entry->IsUsb()) {
    std::uint32_t read = 0;
    KD_STATUS status = KduRead(entry->mainChannel, buffer, size, &read);
    if (pRead) *pRead = read;
    if (status != KD_OK) {
      log::Trace(kTag, "[Error] KDU_Read() = 0x%08X\r\n", status);
      return status;
    }
    // The board pads every block of odd length to an even length.
    if (size % 2 != 0) {
      std::uint8_t padding;
      std::uint32_t dropped = 0;
      status = KduRead(entry->mainChannel, &padding, 1, &dropped);
    }
    return status;
  }
  if (entry->IsLan()) return KD_LAN_Read(entry->socket(), buffer, size, pRead, entry->readTimeout);
  return WrongInterface(kTag);
}

KDRX_API KD_STATUS KD_RX_GetQueueStatus(KD_HANDLE handle, uint32_t* pCount) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_GetQueueStatus";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (!pCount) {
    log::Trace(kTag, "[Error] pnData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  if (entry->IsUsb()) {
    *pCount = 0;
    if (!IsKduIndex(entry->mainChannel)) return KD_INVALID_HANDLE;
    return KduGetQueueStatus(entry->mainChannel, pCount);
  }
  if (entry->IsLan()) return KD_LAN_GetQueueStatus(entry->socket(), pCount);
  return WrongInterface(kTag);
}

KDRX_API KD_STATUS KD_RX_Purge(KD_HANDLE handle, uint32_t flags) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_Purge";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (entry->IsUsb()) return KduPurge(entry->mainChannel, flags);
  if (entry->IsLan()) return KD_LAN_Purge(entry->socket(), flags);
  return WrongInterface(kTag);
}

KDRX_API KD_STATUS KD_RX_SetTimeouts(KD_HANDLE handle, uint32_t readMs, uint32_t writeMs) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_SetTimeouts";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (entry->IsUsb()) {
    if (!IsKduIndex(entry->mainChannel)) return KD_INVALID_HANDLE;
    return KduSetTimeouts(entry->mainChannel, readMs, writeMs);
  }
  if (entry->IsLan()) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.lock);
    for (std::size_t i = 0; i < lib.devices.size(); ++i) {
      DeviceEntry& candidate = lib.devices[i];
      if (candidate.mainChannel != entry->mainChannel) continue;
      candidate.readTimeout = std::min(readMs, kLongestLanTimeout);
      candidate.writeTimeout = std::min(writeMs, kLongestLanTimeout);
      return KD_OK;
    }
    return KD_DEVICE_NOT_FOUND;
  }
  return WrongInterface(kTag);
}

}  // extern "C"
