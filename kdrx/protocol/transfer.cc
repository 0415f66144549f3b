// Raw transfers on a device's main channel, by interface: the USB driver
// channel or the LAN socket.
#include <algorithm>
#include <mutex>

#include "frame/library.h"
#include "frame/user_log.h"
#include "kdrx/kdrx.h"
#include "lan/socket_transport.h"
#include "protocol/commands.h"
#include "usb/kdu.h"

namespace kdrx {
namespace {

constexpr std::uint32_t kLongestLanTimeout = 0xF0000000;

KD_STATUS WrongInterface(const char* tag) {
  log::Trace(tag, "[Error] Invalid Interface Type\r\n");
  return KD_INVALID_HANDLE;
}

}  // namespace

KD_STATUS protocol::Send(DeviceEntry& entry, const void* data, std::uint32_t size, std::uint32_t* pWritten) {
  if (pWritten) *pWritten = 0;
  if (size == 0) return KD_OK;
  if (entry.IsUsb()) {
    if (!IsKduIndex(entry.mainChannel)) return KD_INVALID_HANDLE;
    if (!pWritten) return KD_INVALID_PARAMETER;
    return kdu::Write(entry.mainChannel, data, size, pWritten);
  }
  if (entry.IsLan()) return lan::Write(entry.socket(), data, size, pWritten, entry.writeTimeout);
  return WrongInterface("[KD_RX_LIB]KD_RX_Send");
}

KD_STATUS protocol::Receive(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pRead) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_Receive";
  if (pRead) *pRead = 0;
  if (size == 0) return KD_OK;
  if (entry.IsUsb()) {
    std::uint32_t read = 0;
    KD_STATUS status = kdu::Read(entry.mainChannel, buffer, size, &read);
    if (pRead) *pRead = read;
    if (status != KD_OK) {
      log::Trace(kTag, "[Error] KDU_Read() = 0x%08X\r\n", status);
      return status;
    }
    // The board pads every block of odd length to an even length.
    if (size % 2 != 0) {
      std::uint8_t padding;
      std::uint32_t dropped = 0;
      status = kdu::Read(entry.mainChannel, &padding, 1, &dropped);
    }
    return status;
  }
  if (entry.IsLan()) return lan::Read(entry.socket(), buffer, size, pRead, entry.readTimeout);
  return WrongInterface(kTag);
}

KD_STATUS protocol::GetQueueStatus(DeviceEntry& entry, std::uint32_t* pCount) {
  if (entry.IsUsb()) {
    *pCount = 0;
    if (!IsKduIndex(entry.mainChannel)) return KD_INVALID_HANDLE;
    return kdu::GetQueueStatus(entry.mainChannel, pCount);
  }
  if (entry.IsLan()) return lan::GetQueueStatus(entry.socket(), pCount);
  return WrongInterface("[KD_RX_LIB]KD_RX_GetQueueStatus");
}

KD_STATUS protocol::Purge(DeviceEntry& entry, std::uint32_t flags) {
  if (entry.IsUsb()) return kdu::Purge(entry.mainChannel, flags);
  if (entry.IsLan()) return lan::Purge(entry.socket(), flags);
  return WrongInterface("[KD_RX_LIB]KD_RX_Purge");
}

KD_STATUS protocol::SetTimeouts(DeviceEntry& entry, std::uint32_t readMs, std::uint32_t writeMs) {
  if (entry.IsUsb()) {
    if (!IsKduIndex(entry.mainChannel)) return KD_INVALID_HANDLE;
    return kdu::SetTimeouts(entry.mainChannel, readMs, writeMs);
  }
  if (entry.IsLan()) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.lock);
    for (std::size_t i = 0; i < lib.devices.size(); ++i) {
      DeviceEntry& candidate = lib.devices[i];
      if (candidate.mainChannel != entry.mainChannel) continue;
      candidate.readTimeout = std::min(readMs, kLongestLanTimeout);
      candidate.writeTimeout = std::min(writeMs, kLongestLanTimeout);
      return KD_OK;
    }
    return KD_DEVICE_NOT_FOUND;
  }
  return WrongInterface("[KD_RX_LIB]KD_RX_SetTimeouts");
}

}  // namespace kdrx

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_Send(KD_HANDLE handle, const void* data, uint32_t size, uint32_t* pWritten) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_Send";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (!data) {
    log::Trace(kTag, "[Error] pData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  return protocol::Send(*entry, data, size, pWritten);
}

KDRX_API KD_STATUS KD_RX_Receive(KD_HANDLE handle, void* buffer, uint32_t size, uint32_t* pRead) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_Receive");
  if (!entry) return KD_INVALID_HANDLE;
  if (!buffer) return KD_INVALID_ARGS;
  return protocol::Receive(*entry, buffer, size, pRead);
}

KDRX_API KD_STATUS KD_RX_GetQueueStatus(KD_HANDLE handle, uint32_t* pCount) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_GetQueueStatus";
  DeviceEntry* entry = CheckedEntry(handle, kTag);
  if (!entry) return KD_INVALID_HANDLE;
  if (!pCount) {
    log::Trace(kTag, "[Error] pnData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  return protocol::GetQueueStatus(*entry, pCount);
}

KDRX_API KD_STATUS KD_RX_Purge(KD_HANDLE handle, uint32_t flags) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_Purge");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::Purge(*entry, flags);
}

KDRX_API KD_STATUS KD_RX_SetTimeouts(KD_HANDLE handle, uint32_t readMs, uint32_t writeMs) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SetTimeouts");
  if (!entry) return KD_INVALID_HANDLE;
  return protocol::SetTimeouts(*entry, readMs, writeMs);
}

}  // extern "C"
