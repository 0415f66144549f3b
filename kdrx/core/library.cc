#include "core/library.h"

#include <new>

#include "core/user_log.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace kdrx {
namespace {

Library* library = nullptr;

std::size_t TableSize(const Settings& s) {
  return s.maxDevice < kMinimumDeviceCount ? kMinimumDeviceCount : s.maxDevice;
}

DeviceTable MakeTable(const Settings& s) {
  try {
    return DeviceTable(TableSize(s));
  } catch (const std::bad_alloc&) {
    // A MaxDevice beyond the machine's memory must not take the host
    // application down with it.
    log::Trace("[KD_RX_LIB]KD_InitDLL", "[Error] MaxDevice %u too large, using %u\r\n", s.maxDevice,
               kMinimumDeviceCount);
    return DeviceTable(kMinimumDeviceCount);
  }
}

}  // namespace

Library::Library(Settings s)
    : settings(std::move(s)),
      currentPort(settings.portNumber),
      devices(MakeTable(settings)),
      connectTimeout(settings.connectTimeout),
      authKey(settings.defaultAuthKey) {
  platform::SeedRandom(platform::TickCount());
  packetId = static_cast<std::uint16_t>(platform::DrawRandom() + platform::DrawRandom());
}

void Load() {
  if (library) return;
  library = new Library(LoadSettings());
}

void DropState() {
  delete library;
  library = nullptr;
}

Library& TheLibrary() { return *library; }
bool Loaded() { return library != nullptr; }

DeviceEntry* CheckedEntry(KD_HANDLE handle, const char* tag) {
  DeviceEntry* entry = library ? library->devices.Find(handle) : nullptr;
  if (!entry) {
    log::Trace(tag, "[Error] Invalid Handle\r\n");
    return nullptr;
  }
  // A closed handle still lies in the table but names no device (its entry
  // has no interface): it fails here, before any operation reaches a
  // channel, a thread or the entry's areas.
  if (!entry->InUse()) {
    log::Trace(tag, "[Error] Invalid Interface Type\r\n");
    return nullptr;
  }
  return entry;
}

DeviceEntry* RegisterHandle(std::unique_ptr<Channel>&& channel, std::uint32_t interfaceFlags) {
  std::lock_guard lock(library->lock);
  return library->devices.Register(std::move(channel), interfaceFlags);
}

std::uint32_t CurrentPort() {
  std::lock_guard lock(library->lock);
  return library->currentPort;
}

std::uint16_t NextPacketId() {
  std::lock_guard lock(library->lock);
  return ++library->packetId;
}

void ClearEntry(DeviceEntry& entry) {
  if (entry.receiveThread.joinable()) {
    if (entry.exitEvent) entry.exitEvent->Set();
    entry.receiveThread.join();
  }
  entry = DeviceEntry{};
}


}  // namespace kdrx
