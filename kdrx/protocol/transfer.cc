// Raw transfers on a device's main channel.
#include "core/library.h"
#include "kdrx/kdrx.h"
#include "protocol/commands.h"

namespace kdrx {

// With size 0 the channel is not called. The call returns KD_OK with *pWritten set to 0.
KD_STATUS protocol::Send(DeviceEntry& entry, const void* data, std::uint32_t size, std::uint32_t* pWritten) {
  if (pWritten) *pWritten = 0;
  if (size == 0) return KD_OK;
  return entry.mainChannel->Send(data, size, pWritten);
}

// Same as Send: a zero-size read returns KD_OK at once with *pRead set to 0.
KD_STATUS protocol::Receive(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pRead) {
  if (pRead) *pRead = 0;
  if (size == 0) return KD_OK;
  return entry.mainChannel->Receive(buffer, size, pRead);
}

KD_STATUS protocol::GetQueueStatus(DeviceEntry& entry, std::uint32_t* pCount) {
  return entry.mainChannel->QueueStatus(pCount);
}

// The flags go through unchanged, so KD_PURGE_RX clears only the receive side.
KD_STATUS protocol::Purge(DeviceEntry& entry, std::uint32_t flags) { return entry.mainChannel->Purge(flags); }

KD_STATUS protocol::SetTimeouts(DeviceEntry& entry, std::uint32_t readMs, std::uint32_t writeMs) {
  return entry.mainChannel->SetTimeouts(readMs, writeMs);
}

}  // namespace kdrx
