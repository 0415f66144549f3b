/*
 * Keeps an auto-reset event in a non-blocking eventfd counter. Set raises the counter and the
 * sticky flag, and TryReset reads the counter back to zero. Wait alternates TryReset with poll
 * until a read succeeds or the time runs out.
 */
#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/clock.h"

namespace kdrx::platform {

Event::Event() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() { close(fd_); }

void Event::Set() {
  hasBeenSet_.store(true, std::memory_order_release);
  std::uint64_t one = 1;
  // Only fails when the counter would overflow, which leaves it set anyway.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool Event::TryReset() {
  std::uint64_t value;
  return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::Wait(int timeoutMs) {
  const std::uint32_t start = TickCount();
  for (;;) {
    if (TryReset()) return true;
    int remaining = -1;
    if (timeoutMs >= 0) {
      std::uint32_t elapsed = ElapsedSince(start);
      if (elapsed >= static_cast<std::uint32_t>(timeoutMs)) return false;
      // With timeoutMs 100 and 30 ms gone, poll waits at most 70; EINTR loops back and the wait is
      // recomputed from start.
      remaining = timeoutMs - static_cast<int>(elapsed);
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, remaining) < 0 && errno != EINTR) return false;
  }
}

}  // namespace kdrx::platform
