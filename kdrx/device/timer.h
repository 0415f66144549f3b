// The 16-bit timer unit (KD_RX_PTC_*), on an entry whose handle the export
// has checked. Each call checks its channel mask (and its pointer or count)
// first and refuses with KD_INVALID_ARGS before anything is sent.
#pragma once

#include <cstdint>

#include "core/library.h"
#include "kdrx/kdrx.h"

namespace kdrx::device {

// The mode word is traced field by field and sent as it is.
KD_STATUS SetTimerMode(DeviceEntry& entry, std::uint32_t mask, std::uint16_t mode);
// Sets a PWM output; the frequency, duty and phase come back as the board
// applied them (duty and phase optional, with their defaults when null).
KD_STATUS SetTimerPwm(DeviceEntry& entry, std::uint32_t mask, double clock, double* pFrequency, double* pDuty,
                      double* pPhase);
KD_STATUS StartTimers(DeviceEntry& entry, std::uint32_t mask);
KD_STATUS StopTimers(DeviceEntry& entry, std::uint32_t mask);
KD_STATUS ReadTimerStatus(DeviceEntry& entry, std::uint32_t* pStatus);
// One count per channel the mask selects, in channel order.
KD_STATUS SetTimerCounts(DeviceEntry& entry, std::uint32_t mask, const std::uint16_t* pCount);
KD_STATUS GetTimerCounts(DeviceEntry& entry, std::uint32_t mask, std::uint16_t* pCount);
// The pulses a PWM output still gives (0 is refused).
KD_STATUS SetTimerPulseCount(DeviceEntry& entry, std::uint32_t mask, std::uint32_t nPulse);
KD_STATUS GetTimerPulseCount(DeviceEntry& entry, std::uint32_t mask, std::uint32_t* pnPulse);

}  // namespace kdrx::device
