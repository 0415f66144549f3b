// An auto-reset event on an eventfd: Set() wakes one waiter, and the
// descriptor can sit in a poll() next to a socket, so a cancel wakes a
// blocked read.
#pragma once

#include <atomic>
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
  // True once Set() has been called, whatever waits have reset it since:
  // for an event that stands for "stop", read without a system call.
  bool HasBeenSet() const { return hasBeenSet_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> hasBeenSet_{false};
};

}  // namespace kdrx::platform
