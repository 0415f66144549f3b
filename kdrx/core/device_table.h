// The device table: one entry per open device. A handle is the address of
// an entry, so handles stay valid values after a close.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/channel.h"
#include "kdrx/kdrx.h"
#include "platform/event.h"

namespace kdrx {

// An address that the library obtained for a LAN board, released at close.
struct DhcpLease {
  std::uint32_t deviceAddress = 0;  // network byte order
  std::uint32_t serverAddress = 0;
  std::uint32_t subnetMask = 0;
  std::array<std::uint8_t, 6> macAddress{};
};

inline constexpr std::uint32_t kDefaultTransferTimeoutMs = 5000;

// The LabVIEW run time's PostLVUserEvent(user event reference, event data).
using PostLabviewEventFunction = std::int32_t (*)(std::uint32_t eventRef, void* data);

// Who uses a device's sub channel and the receive thread on it: nobody,
// the application's own thread (KD_RX_StartSubThread), or the event
// monitor (KD_RX_EVENT_SetMonitoring). While the application's thread runs,
// event monitoring only sends the board its parameters and the records go
// to that thread; stopping the monitoring then ends it.
enum class SubChannelUse { kNone, kApplication, kMonitor };

struct DeviceEntry {
  std::uint32_t interfaceFlags = 0;  // KD_IF_USB or KD_IF_LAN, maybe KD_USER_BOOT
  std::unique_ptr<Channel> mainChannel;  // none: the entry is free
  std::unique_ptr<Channel> subChannel;
  SubChannelUse subChannelUse = SubChannelUse::kNone;
  std::thread receiveThread;  // runs while subChannelUse is not kNone
  std::unique_ptr<platform::Event> exitEvent;
  std::uint32_t eventMessage = 0;
  std::uint32_t targetWindow = 0;  // message queue ids
  std::uint32_t targetThread = 0;
  void* labviewEventRef = nullptr;
  PostLabviewEventFunction postLabviewEvent = nullptr;  // found when monitoring starts
  std::unique_ptr<DhcpLease> dhcpLease;
  std::uint32_t usbStatus = 0;
  std::array<std::uint8_t, KD_MISC_AREA_SIZE> misc{};

  bool InUse() const { return mainChannel != nullptr; }
};

class DeviceTable {
 public:
  explicit DeviceTable(std::size_t count);

  std::size_t size() const { return count_; }
  DeviceEntry& operator[](std::size_t index) { return entries_[index]; }

  // The entry a handle names, or null. Only the start of an entry counts: a
  // pointer into the middle of one is refused.
  DeviceEntry* Find(KD_HANDLE handle);
  KD_HANDLE HandleOf(DeviceEntry& entry) { return &entry; }

  // Takes the lowest free entry and gives it the channel; null when all are
  // in use, and then the channel stays with the caller. The caller holds
  // the library lock.
  DeviceEntry* Register(std::unique_ptr<Channel>&& channel, std::uint32_t interfaceFlags);

 private:
  std::size_t count_;
  std::unique_ptr<DeviceEntry[]> entries_;
};

}  // namespace kdrx
