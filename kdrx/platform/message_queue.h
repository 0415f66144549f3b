// Message queues: where the library's threads post (message, wParam,
// lParam) triples for an application, as window and thread messages are
// posted elsewhere. An application creates a queue and gets a 32-bit id,
// which it names as the "target window" or "target thread" of event
// monitoring. A queue is unbounded: posting never blocks and never drops.
// Each queue owns an eventfd that is readable while the queue holds a
// message, so an application's own event loop can watch it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kdrx::platform {

struct QueuedMessage {
  std::uint32_t message = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
};

// 0 and 0xFFFFFFFF mean "none" in the target fields, so no queue gets them.
inline constexpr std::uint32_t kNoQueue = 0;

// A new queue's id, or nullopt when no descriptor can be made.
std::optional<std::uint32_t> CreateMessageQueue();
// Drops the queue and what it holds and wakes its waiters; false for an
// unknown id.
bool DestroyMessageQueue(std::uint32_t id);
// Appends to the queue; false (and nothing else) for an unknown id.
bool PostMessageToQueue(std::uint32_t id, const QueuedMessage& message);
// Appends all of `messages` in order, as one post: a taker sees none of
// them before it can see all. Nothing is appended when memory runs out.
bool PostMessagesToQueue(std::uint32_t id, std::span<const QueuedMessage> messages);

enum class TakeResult { kTaken, kTimeout, kNoQueue };
// Takes the oldest message, waiting up to timeoutMs (0xFFFFFFFF: without a
// limit). kNoQueue also when the queue is destroyed during the wait.
TakeResult TakeMessageFromQueue(std::uint32_t id, std::uint32_t timeoutMs, QueuedMessage* message);
// The queue's readiness descriptor, or -1 for an unknown id.
int MessageQueueDescriptor(std::uint32_t id);

}  // namespace kdrx::platform
