// The unit loops of code- and data-flash programming: every unit is one
// request with its own packet ID, checked by its data checksum and sent
// again (same ID) while the other side reports a checksum mismatch.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx::flash {

// Where an application follows a transfer: called after every unit that
// was written or copied, never for a unit that failed.
struct ProgressReport {
  KD_FLASH_PROGRESS callback = nullptr;
  void* context = nullptr;

  void UnitDone(std::uint32_t unitAddress, std::uint32_t bytesDone, std::uint32_t bytesTotal) const {
    if (callback) callback(context, unitAddress, bytesDone, bytesTotal);
  }
};

// A unit is sent at most this many times while checksums disagree.
inline constexpr int kMaxUnitSends = 3;

// Writes `size` bytes (a whole number of units) from `data` at `address`.
// Stops at the first unit that fails; the units before it stay written.
KD_STATUS WriteUnits(DeviceEntry& entry, std::uint32_t address, const std::uint8_t* data, std::uint32_t size,
                     std::uint32_t unit, const ProgressReport& progress);
// Reads `size` bytes into `data`; a unit is copied only once its checksum
// matched, so a failing unit leaves its part of `data` untouched.
KD_STATUS ReadUnits(DeviceEntry& entry, std::uint32_t address, std::uint8_t* data, std::uint32_t size,
                    std::uint32_t unit, const ProgressReport& progress);

}  // namespace kdrx::flash
