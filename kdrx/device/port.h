// The board's 8-bit ports (KD_RX_PORT_*), on an entry whose handle the
// export has checked.
#pragma once

#include <cstdint>

#include "core/library.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

// Writes the bits of `value` that `mask` selects; a mask of 0 changes no bit
// and is done without asking the board.
KD_STATUS WritePort8Bit(DeviceEntry& entry, std::uint32_t port, std::uint8_t value, std::uint8_t mask);

// Reads a port; `pValue` (KD_INVALID_ARGS when null) is left alone when the
// read fails.
KD_STATUS ReadPort8Bit(DeviceEntry& entry, std::uint32_t port, std::uint8_t* pValue);

}  // namespace kdrx::device
