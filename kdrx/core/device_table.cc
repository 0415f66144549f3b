/*
 * Keeps a fixed array of device entries, allocated once, whose addresses serve as handles. Find
 * turns a handle back into an index by pointer arithmetic. Register hands out the lowest entry
 * whose main channel is empty.
 */
#include "core/device_table.h"

#include <cstring>

namespace kdrx {

DeviceTable::DeviceTable(std::size_t count) : count_(count), entries_(new DeviceEntry[count]) {}

DeviceEntry* DeviceTable::Find(KD_HANDLE handle) {
  const auto address = reinterpret_cast<std::uintptr_t>(handle);
  const auto first = reinterpret_cast<std::uintptr_t>(entries_.get());
  if (address < first) return nullptr;
  const std::uintptr_t offset = address - first;
  // With 100-byte entries, first+250 is refused because it falls inside an entry, and first+200
  // gives index 2.
  if (offset % sizeof(DeviceEntry) != 0) return nullptr;
  const std::uintptr_t index = offset / sizeof(DeviceEntry);
  if (index >= count_) return nullptr;
  return &entries_[index];
}

DeviceEntry* DeviceTable::Register(std::unique_ptr<Channel>&& channel, std::uint32_t interfaceFlags) {
  for (std::size_t i = 0; i < count_; ++i) {
    DeviceEntry& entry = entries_[i];
    if (entry.InUse()) continue;
    entry.mainChannel = std::move(channel);
    entry.interfaceFlags = interfaceFlags;
    std::memset(entry.misc.data(), 0, 4);
    return &entry;
  }
  return nullptr;
}

}  // namespace kdrx
