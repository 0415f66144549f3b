// The millisecond tick: CLOCK_MONOTONIC in ms, truncated to 32 bits, so
// differences are computed unsigned and survive the wrap.
#pragma once

#include <cstdint>
#include <ctime>

namespace kdrx::platform {

inline std::uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// Milliseconds elapsed since `start`, correct across the 32-bit wrap.
inline std::uint32_t ElapsedSince(std::uint32_t start) { return TickCount() - start; }

}  // namespace kdrx::platform
