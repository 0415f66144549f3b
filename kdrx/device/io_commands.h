// The exchanges the I/O function families share: runs of big-endian 16- or
// 32-bit values sent or received with one command, the channel mask in
// Param16. A failed receive stores nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "device/io_payloads.h"
#include "device/refusal.h"
#include "core/library.h"
#include "kdrx/kdrx.h"
#include "protocol/commands.h"

namespace kdrx::io {

// The argument checks of a call that takes a channel mask, once the handle
// has been checked: the mask and, where the call takes one, its value
// pointer (`pointerGiven`), refused together with one trace text.
inline KD_STATUS CheckChannelArgs(const char* tag, const ChannelMask& channels, std::uint32_t mask, bool pointerGiven,
                                  const char* refusal) {
  if (!channels.Valid(mask) || !pointerGiven) return RefuseArguments(tag, refusal);
  return KD_OK;
}

// Start and stop of a unit's channels on a checked entry: the mask check,
// then one command without data. `beforeSend` (optional) runs once the
// check has passed.
inline KD_STATUS SendChannelCommand(DeviceEntry& entry, const char* tag, const ChannelMask& channels,
                                    std::uint16_t command, std::uint32_t mask,
                                    void (*beforeSend)(const char* tag, std::uint32_t mask) = nullptr) {
  if (KD_STATUS refused = CheckChannelArgs(tag, channels, mask, true, "[Error] Channel is Invalid\r\n");
      refused != KD_OK) {
    return refused;
  }
  if (beforeSend) beforeSend(tag, mask);
  return protocol::NoDataCommand(entry, command, mask);
}

// Enough for eight 32-bit counts, the longest run any command carries.
inline constexpr std::size_t kLongestValueRun = 32;

template <typename Value>
KD_STATUS SendValues(DeviceEntry& entry, std::uint16_t command, std::uint32_t param16, const Value* values,
                     std::size_t count) {
  static_assert(std::is_same_v<Value, std::uint16_t> || std::is_same_v<Value, std::uint32_t>);
  std::uint8_t bytes[kLongestValueRun];
  if constexpr (sizeof(Value) == 2) {
    StoreBe16Values(values, count, bytes);
  } else {
    StoreBe32Values(values, count, bytes);
  }
  return protocol::SendDataCommand(entry, command, 0, bytes,
                                   static_cast<std::uint32_t>(count * sizeof(Value)), nullptr, param16);
}

template <typename Value>
KD_STATUS ReceiveValues(DeviceEntry& entry, std::uint16_t command, std::uint32_t param16, Value* values,
                        std::size_t count) {
  static_assert(std::is_same_v<Value, std::uint16_t> || std::is_same_v<Value, std::uint32_t>);
  std::uint8_t bytes[kLongestValueRun] = {};
  const KD_STATUS status = protocol::ReceiveDataCommand(
      entry, command, 0, bytes, static_cast<std::uint32_t>(count * sizeof(Value)), nullptr, param16);
  if (status != KD_OK) return status;
  if constexpr (sizeof(Value) == 2) {
    LoadBe16Values(bytes, count, values);
  } else {
    LoadBe32Values(bytes, count, values);
  }
  return KD_OK;
}

}  // namespace kdrx::io
