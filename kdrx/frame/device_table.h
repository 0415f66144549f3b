// The device table: one entry per open device. A handle is the address of
// an entry, so handles stay valid values after a close.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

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

struct DeviceEntry {
  std::uint32_t interfaceFlags = 0;  // KD_IF_USB or KD_IF_LAN, maybe KD_USER_BOOT
  std::uint32_t mainChannel = 0;     // KDU index or socket; 0: the entry is free
  std::uint32_t subChannel = 0;      // KDU index or socket; 0: none
  std::thread receiveThread;
  std::unique_ptr<platform::Event> exitEvent;
  std::uint32_t eventMessage = 0;
  std::uint32_t targetWindow = 0;  // message queue ids
  std::uint32_t targetThread = 0;
  void* labviewEventRef = nullptr;
  PostLabviewEventFunction postLabviewEvent = nullptr;  // found when monitoring starts
  std::uint32_t readTimeout = 0;  // ms
  std::uint32_t writeTimeout = 0;
  std::unique_ptr<DhcpLease> dhcpLease;
  std::uint32_t usbStatus = 0;
  std::array<std::uint8_t, KD_MISC_AREA_SIZE> misc{};

  bool InUse() const { return mainChannel != 0; }
  bool IsUsb() const { return (interfaceFlags & KD_IF_USB) != 0; }
  bool IsLan() const { return (interfaceFlags & KD_IF_LAN) != 0; }
  int socket() const { return static_cast<int>(mainChannel); }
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

  // Takes the lowest free entry and fills it; null when all are in use.
  // The caller holds the library lock.
  DeviceEntry* Register(std::uint32_t channel, std::uint32_t interfaceFlags);

 private:
  std::size_t count_;
  std::unique_ptr<DeviceEntry[]> entries_;
};

}  // namespace kdrx
