// The one wait helper under every blocking socket operation: until a
// descriptor is ready, an optional cancel event is set, or a deadline on
// the millisecond clock passes.
#pragma once

#include <cstdint>

namespace kdrx::platform {

enum class WaitResult { kReady, kTimeout, kCancelled, kError };

// Waits for `events` (POLLIN, POLLOUT, ...) on fd for at most timeoutMs
// milliseconds. cancelFd, when not -1, is an eventfd that ends the wait
// with kCancelled when it is set and fd is not ready; it is not reset.
// kError leaves the reason in the last error.
WaitResult WaitReady(int fd, short events, std::uint32_t timeoutMs, int cancelFd = -1);

// Milliseconds left of `timeoutMs` since `start` (a TickCount()), 0 when
// spent.
std::uint32_t Remaining(std::uint32_t start, std::uint32_t timeoutMs);

}  // namespace kdrx::platform
