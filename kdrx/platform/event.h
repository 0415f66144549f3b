// An auto-reset event on an eventfd: Set() wakes one waiter, and the
// descriptor can sit in a poll() next to a socket, so a cancel wakes a
// blocked read.
#pragma once

#include <cstdint>

namespace kdrx::platform {

class Event {
 public:
  Event();  // throws std::system_error when no descriptor can be made
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Waits up to timeoutMs (negative: forever); true when the event was set,
  // and then it is reset.
  bool Wait(int timeoutMs);
  // Resets without waiting; true when it had been set.
  bool TryReset();
  // Whether it is set, leaving it so.
  bool IsSet() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kdrx::platform
