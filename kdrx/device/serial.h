// The serial channels (KD_RX_SCI_*), on an entry whose handle the export has
// checked. Arguments are checked before anything is sent (KD_INVALID_ARGS).
#pragma once

#include <cstdint>

#include "core/library.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

// Sets a channel's mode; the fixed channel takes none.
KD_STATUS SetSerialMode(DeviceEntry& entry, std::uint32_t channel, std::uint32_t mode1, std::uint32_t mode2,
                        const char* pCharacters, std::int32_t characterCount);
// The channel's status byte and 16-bit value; either output may be null.
KD_STATUS ReadSerialStatus(DeviceEntry& entry, std::uint32_t channel, std::uint8_t* pStatus, std::uint32_t* pValue);
// A transfer of fewer bytes than the board's limit; the count output is 0
// from the start, and a size of 0 is done without asking the board.
KD_STATUS SendSerialData(DeviceEntry& entry, std::uint32_t channel, const void* pData, std::uint32_t size,
                         std::uint32_t* pSent);
KD_STATUS ReceiveSerialData(DeviceEntry& entry, std::uint32_t channel, void* pData, std::uint32_t size,
                            std::uint32_t* pReceived);

}  // namespace kdrx::device
