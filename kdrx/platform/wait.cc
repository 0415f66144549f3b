#include "platform/wait.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "platform/last_error.h"

namespace kdrx::platform {

std::uint32_t Remaining(std::uint32_t start, std::uint32_t timeoutMs) {
  const std::uint32_t elapsed = ElapsedSince(start);
  return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

WaitResult WaitReady(int fd, short events, std::uint32_t timeoutMs, int cancelFd) {
  const std::uint32_t start = TickCount();
  pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
  const nfds_t count = cancelFd >= 0 ? 2 : 1;
  for (;;) {
    const std::uint32_t left = Remaining(start, timeoutMs);
    const int wait = left > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    const int n = poll(fds, count, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      SaveErrno();
      return WaitResult::kError;
    }
    // The descriptor wins over the cancel when both are ready, as a wait on
    // several events reports the first of them.
    if (fds[0].revents != 0) return WaitResult::kReady;
    if (count == 2 && fds[1].revents != 0) return WaitResult::kCancelled;
    if (n == 0 && Remaining(start, timeoutMs) == 0) return WaitResult::kTimeout;
  }
}

}  // namespace kdrx::platform
