// The software counters (KD_RX_SWC_*), on an entry whose handle the export
// has checked. Each call checks its channel mask (and its pointer) first and
// refuses with KD_INVALID_ARGS before anything is sent.
#pragma once

#include <cstdint>

#include "core/library.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

KD_STATUS SetCounterMode(DeviceEntry& entry, std::uint32_t mask, std::uint16_t mode);
KD_STATUS StartCounters(DeviceEntry& entry, std::uint32_t mask);
KD_STATUS StopCounters(DeviceEntry& entry, std::uint32_t mask);
// One count per channel the mask selects, in channel order.
KD_STATUS SetCounterCounts(DeviceEntry& entry, std::uint32_t mask, const std::uint32_t* pCount);
KD_STATUS GetCounterCounts(DeviceEntry& entry, std::uint32_t mask, std::uint32_t* pCount);

}  // namespace kdrx::device
