// Erasing a run of flash blocks one command per block. Code flash is walked
// from the given block number downwards, so its ROM names (EB(37 - n))
// count upwards; data flash is walked upwards.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx::flash {

enum class FlashArea { kCodeFlash, kDataFlash };

// Sends `command` (Param16 = block number) for `count` blocks from `first`
// and stops at the first failure, whose status it returns; blocks erased
// before it stay erased. A count of 0 or less sends nothing. The caller has
// checked the block numbers.
KD_STATUS EraseBlocks(DeviceEntry& entry, const char* tag, std::uint16_t command, FlashArea area, std::int32_t first,
                      std::int32_t count);

}  // namespace kdrx::flash
