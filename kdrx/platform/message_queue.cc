#include "platform/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

namespace kdrx::platform {
namespace {

constexpr std::uint32_t kWaitWithoutLimit = 0xFFFFFFFF;
constexpr std::uint32_t kReservedNone = 0xFFFFFFFF;  // "no window" in the target fields

class MessageQueue {
 public:
  explicit MessageQueue(int readinessFd) : readinessFd_(readinessFd) {}
  ~MessageQueue() { close(readinessFd_); }
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  int fd() const { return readinessFd_; }

  // Appends the messages in order under one lock: a monitor hands over all
  // the records of one read at once, so the taker is woken once for them.
  void Post(std::span<const QueuedMessage> messages) {
    if (messages.empty()) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (destroyed_) return;
      // The descriptor's counter is raised only when the queue stops being
      // empty and drained when it becomes empty again, so it is readable
      // exactly while a message waits and a busy queue costs no system call.
      const bool wasEmpty = messages_.empty();
      messages_.insert(messages_.end(), messages.begin(), messages.end());
      if (wasEmpty) Signal(1);
      // Takers wait only on an empty queue, so only a post to an empty queue
      // has one to wake; a taker that leaves messages behind wakes the next.
      wake = wasEmpty && waiters_ > 0;
    }
    // Woken after the unlock, the taker does not run into the held lock.
    if (wake) arrived_.notify_one();
  }

  TakeResult Take(std::uint32_t timeoutMs, QueuedMessage* message) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return destroyed_ || !messages_.empty(); };
    if (!ready()) {
      ++waiters_;
      bool arrived = true;
      if (timeoutMs == kWaitWithoutLimit) {
        arrived_.wait(lock, ready);
      } else {
        arrived = arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
      }
      --waiters_;
      if (!arrived) return TakeResult::kTimeout;
    }
    if (destroyed_) return TakeResult::kNoQueue;
    *message = messages_.front();
    messages_.pop_front();
    if (messages_.empty()) {
      Drain();
    } else if (waiters_ > 0) {
      arrived_.notify_one();
    }
    return TakeResult::kTaken;
  }

  void Destroy() {
    std::lock_guard lock(mutex_);
    destroyed_ = true;
    messages_.clear();
    Drain();
    arrived_.notify_all();
  }

 private:
  void Signal(std::uint64_t value) { [[maybe_unused]] ssize_t n = write(readinessFd_, &value, sizeof value); }
  void Drain() {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = read(readinessFd_, &value, sizeof value);
  }

  const int readinessFd_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<QueuedMessage> messages_;
  int waiters_ = 0;  // takers inside a wait
  bool destroyed_ = false;
};

class QueueRegistry {
 public:
  std::optional<std::uint32_t> Create() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto queue = std::make_shared<MessageQueue>(fd);
    std::lock_guard lock(mutex_);
    // Ids are not reused soon after a queue goes, so a stale id in a
    // device's target fields does not reach a newer queue.
    do {
      ++lastId_;
    } while (lastId_ == kNoQueue || lastId_ == kReservedNone || queues_.contains(lastId_));
    queues_.emplace(lastId_, std::move(queue));
    return lastId_;
  }

  std::shared_ptr<MessageQueue> Find(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto found = queues_.find(id);
    return found == queues_.end() ? nullptr : found->second;
  }

  std::shared_ptr<MessageQueue> Remove(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto found = queues_.find(id);
    if (found == queues_.end()) return nullptr;
    auto queue = std::move(found->second);
    queues_.erase(found);
    return queue;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<MessageQueue>> queues_;
  std::uint32_t lastId_ = 0;
};

// Never destroyed: threads of the library may still post while the process
// runs its exit handlers.
QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

}  // namespace

std::optional<std::uint32_t> CreateMessageQueue() { return Registry().Create(); }

bool DestroyMessageQueue(std::uint32_t id) {
  std::shared_ptr<MessageQueue> queue = Registry().Remove(id);
  if (!queue) return false;
  queue->Destroy();
  return true;
}

bool PostMessageToQueue(std::uint32_t id, const QueuedMessage& message) {
  return PostMessagesToQueue(id, std::span(&message, 1));
}

bool PostMessagesToQueue(std::uint32_t id, std::span<const QueuedMessage> messages) {
  std::shared_ptr<MessageQueue> queue = Registry().Find(id);
  if (!queue) return false;
  queue->Post(messages);
  return true;
}

TakeResult TakeMessageFromQueue(std::uint32_t id, std::uint32_t timeoutMs, QueuedMessage* message) {
  std::shared_ptr<MessageQueue> queue = Registry().Find(id);
  if (!queue) return TakeResult::kNoQueue;
  return queue->Take(timeoutMs, message);
}

int MessageQueueDescriptor(std::uint32_t id) {
  std::shared_ptr<MessageQueue> queue = Registry().Find(id);
  return queue ? queue->fd() : -1;
}

}  // namespace kdrx::platform
