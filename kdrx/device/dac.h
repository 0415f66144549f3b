// The D/A converter (KD_RX_DAC_*), on an entry whose handle the export has
// checked. Each call checks its channel mask (and its pointer) first and
// refuses with KD_INVALID_ARGS before anything is sent.
#pragma once

#include <cstdint>

#include "core/library.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

// Sets the conversion mode; `*pFrequency` comes back as the frequency the
// board's conversion timer runs at.
KD_STATUS SetDacMode(DeviceEntry& entry, std::uint32_t mask, double* pFrequency, std::uint32_t param4,
                     std::uint32_t conversionCount, std::uint32_t param6);
KD_STATUS WriteDacData(DeviceEntry& entry, std::uint32_t mask, const std::uint16_t* pData);
KD_STATUS ReadDacData(DeviceEntry& entry, std::uint32_t mask, std::uint16_t* pData);
KD_STATUS StartDac(DeviceEntry& entry, std::uint32_t mask);
KD_STATUS StopDac(DeviceEntry& entry, std::uint32_t mask);
// The count of conversions still to run.
KD_STATUS GetDacCount(DeviceEntry& entry, std::uint32_t mask, std::uint32_t* pCount);

}  // namespace kdrx::device
