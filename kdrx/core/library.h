// The process-wide state of kdrx: made when the library loads, torn down
// when it unloads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/device_table.h"
#include "core/settings.h"
#include "core/lan_device_list.h"

namespace kdrx {

struct Library {
  explicit Library(Settings s);

  // Re-entrant: opens hold it and call registration and close, which take
  // it again.
  std::recursive_mutex lock;
  const Settings settings;
  std::uint32_t currentPort;
  DeviceTable devices;
  // Lowered to 500 ms while an open walks the LAN device list.
  std::atomic<std::uint32_t> connectTimeout;
  std::uint16_t packetId = 0;
  std::array<std::uint8_t, 32> authKey{};  // written under the lock
  LanDeviceList lanDevices;
  void* labviewModule = nullptr;
};

// Builds the state (settings, device table, packet ID seed). Idempotent.
// Closing the devices and unloading are the device layer's
// (device/open_close.h).
void Load();
// Drops the state without closing anything; the device layer's Unload ends
// with it.
void DropState();
// The state; only valid between Load() and DropState().
Library& TheLibrary();
bool Loaded();

// The open entry behind a handle, or null after a trace: "[Error] Invalid
// Handle" outside the table, "[Error] Invalid Interface Type" for a closed
// (free) entry. KD_RX_CheckHandle alone accepts closed entries.
DeviceEntry* CheckedEntry(KD_HANDLE handle, const char* tag);

// The entry behind a handle that CheckedEntry has accepted.
inline DeviceEntry& EntryOf(KD_HANDLE handle) { return *static_cast<DeviceEntry*>(handle); }

// Registers a new device under the library lock; null when the table is
// full, and then the channel stays with the caller.
DeviceEntry* RegisterHandle(std::unique_ptr<Channel>&& channel, std::uint32_t interfaceFlags);

// Ends the entry's receive thread and makes the entry free.
void ClearEntry(DeviceEntry& entry);

// The port number used where an address names none (KD_RX_GetPortNumber).
std::uint32_t CurrentPort();

// The next packet ID (wrapping), under the library lock.
std::uint16_t NextPacketId();

}  // namespace kdrx
