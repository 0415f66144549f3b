// The message queues that event monitoring posts to, as an application
// uses them (ids, order, growth, the readiness descriptor and waiting), and
// the monitor's batch post.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "kdrx/kdrx.h"
#include "platform/message_queue.h"

namespace {

class Queue : public ::testing::Test {
 protected:
  // Each test gets a fresh queue; TearDown destroys it even when the test already did, which then
  // only returns KD_INVALID_HANDLE.
  void SetUp() override { ASSERT_EQ(KD_MQ_Create(&id_), KD_OK); }
  void TearDown() override { KD_MQ_Destroy(id_); }

  // Zero timeout: reports the descriptor's state at this moment without waiting.
  bool DescriptorReadable() {
    pollfd p{KD_MQ_GetFd(id_), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

  std::uint32_t id_ = 0;
};

TEST_F(Queue, KeepsOrderAndGrowsInsteadOfDropping) {
  // 200000 posts in a row with none taken in between; every one must come back, in order, with its
  // own wParam and lParam.
  constexpr std::uint32_t kCount = 200000;
  // lParam gets ~i so that wParam and lParam differ for every message and a swap between them
  // would show.
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(KD_MQ_Post(id_, 7, i, ~i), KD_OK);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    KD_MESSAGE m{};
    ASSERT_EQ(KD_MQ_Take(id_, &m, 0), KD_OK) << i;
    ASSERT_EQ(m.message, 7u);
    ASSERT_EQ(m.wParam, i);
    ASSERT_EQ(m.lParam, ~i);
  }
  KD_MESSAGE m{};
  EXPECT_EQ(KD_MQ_Take(id_, &m, 0), KD_TIMEOUT);
  // A 20 ms wait on an empty queue also ends in KD_TIMEOUT.
  EXPECT_EQ(KD_MQ_Take(id_, &m, 20), KD_TIMEOUT);
  EXPECT_EQ(KD_MQ_Take(id_, nullptr, 0), KD_INVALID_ARGS);
}

TEST_F(Queue, DescriptorIsReadableExactlyWhileMessagesWait) {
  ASSERT_GE(KD_MQ_GetFd(id_), 0);
  EXPECT_FALSE(DescriptorReadable());
  KD_MQ_Post(id_, 1, 0, 0);
  KD_MQ_Post(id_, 2, 0, 0);
  EXPECT_TRUE(DescriptorReadable());
  KD_MESSAGE m{};
  ASSERT_EQ(KD_MQ_Take(id_, &m, 0), KD_OK);
  // Readiness follows the count of waiting messages, not each post: it stays set until the last
  // one is taken.
  EXPECT_TRUE(DescriptorReadable()) << "one message still waits";
  ASSERT_EQ(KD_MQ_Take(id_, &m, 0), KD_OK);
  EXPECT_FALSE(DescriptorReadable());
  KD_MQ_Post(id_, 3, 0, 0);
  EXPECT_TRUE(DescriptorReadable());
}

TEST_F(Queue, TakeWaitsForAPostFromAnotherThread) {
  auto taken = std::async(std::launch::async, [this] {
    KD_MESSAGE m{};
    KD_STATUS status = KD_MQ_Take(id_, &m, KD_INFINITE);
    return std::make_pair(status, m.lParam);
  });
  // The 20 ms head start lets the taker block before the post, so the post has to wake a waiter.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KD_MQ_Post(id_, 1, 2, 3);
  auto [status, lParam] = taken.get();
  EXPECT_EQ(status, KD_OK);
  EXPECT_EQ(lParam, 3u);
}

// A post wakes a taker only when the queue was empty; a taker that leaves
// messages behind must wake the next, or takers would sleep beside them.
TEST_F(Queue, EveryWaitingTakerGetsAMessage) {
  // Four takers and four messages below: two from one batch post and two single posts.
  constexpr int kTakers = 4;
  std::vector<std::future<KD_STATUS>> takers;
  for (int i = 0; i < kTakers; ++i) {
    takers.push_back(std::async(std::launch::async, [this] {
      KD_MESSAGE m{};
      return KD_MQ_Take(id_, &m, KD_INFINITE);
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const kdrx::platform::QueuedMessage batch[] = {{1, 0, 0}, {2, 0, 0}};
  ASSERT_TRUE(kdrx::platform::PostMessagesToQueue(id_, batch));
  KD_MQ_Post(id_, 3, 0, 0);
  KD_MQ_Post(id_, 4, 0, 0);
  bool allTook = true;
  // Waits up to 10 seconds for each taker in turn.
  for (auto& taker : takers) allTook = allTook && taker.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(allTook) << "a taker sleeps while messages wait";
  // Destroying the queue wakes blocked takers with KD_INVALID_HANDLE, so the get below cannot
  // hang.
  if (!allTook) KD_MQ_Destroy(id_);  // lets the sleepers go
  for (auto& taker : takers) EXPECT_EQ(taker.get(), allTook ? KD_OK : KD_INVALID_HANDLE);
  // All four messages were taken, so readiness must be clear.
  EXPECT_FALSE(DescriptorReadable());
}

// The monitor's post of all the records of one read: in order, one
// readiness, and nothing for an empty batch or an unknown queue.
TEST_F(Queue, ABatchArrivesInOrderBehindWhatWaits) {
  KD_MQ_Post(id_, 1, 0, 0);
  const kdrx::platform::QueuedMessage batch[] = {{2, 20, 200}, {3, 30, 300}};
  ASSERT_TRUE(kdrx::platform::PostMessagesToQueue(id_, batch));
  for (std::uint32_t n = 1; n <= 3; ++n) {
    KD_MESSAGE m{};
    ASSERT_EQ(KD_MQ_Take(id_, &m, 0), KD_OK);
    EXPECT_EQ(m.message, n);
    // The first message was posted with lParam 0; the batch ones carry 2 × 100 = 200 and 3 × 100 =
    // 300.
    EXPECT_EQ(m.lParam, n == 1 ? 0 : n * 100);
  }
  EXPECT_FALSE(DescriptorReadable());
  // An empty batch still reports success.
  EXPECT_TRUE(kdrx::platform::PostMessagesToQueue(id_, {}));
  EXPECT_FALSE(DescriptorReadable()) << "an empty batch is no message";
  // Id 0 names no queue, so the batch post fails.
  EXPECT_FALSE(kdrx::platform::PostMessagesToQueue(0, batch));
}

TEST_F(Queue, DestroyWakesAWaiterAndTheIdNamesNothingAfterwards) {
  auto taken = std::async(std::launch::async, [this] {
    KD_MESSAGE m{};
    return KD_MQ_Take(id_, &m, KD_INFINITE);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(KD_MQ_Destroy(id_), KD_OK);
  EXPECT_EQ(taken.get(), KD_INVALID_HANDLE);

  KD_MESSAGE m{};
  EXPECT_EQ(KD_MQ_Take(id_, &m, KD_INFINITE), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_MQ_Post(id_, 1, 0, 0), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_MQ_GetFd(id_), -1);
  EXPECT_EQ(KD_MQ_Destroy(id_), KD_INVALID_HANDLE);
}

TEST(QueueIds, NeverNameNoneAndAreNotReusedAtOnce) {
  std::uint32_t first = 0, second = 0;
  ASSERT_EQ(KD_MQ_Create(&first), KD_OK);
  ASSERT_EQ(KD_MQ_Destroy(first), KD_OK);
  ASSERT_EQ(KD_MQ_Create(&second), KD_OK);
  // A create right after a destroy must hand out a different id.
  EXPECT_NE(first, second) << "a stale id in a device's targets must not reach a new queue";
  for (std::uint32_t id : {first, second}) {
    EXPECT_NE(id, 0u);
    // Neither 0 nor 0xFFFFFFFF is handed out; Post rejects both below.
    EXPECT_NE(id, 0xFFFFFFFFu);
  }
  KD_MQ_Destroy(second);
  EXPECT_EQ(KD_MQ_Create(nullptr), KD_INVALID_ARGS);
  EXPECT_EQ(KD_MQ_Post(0, 1, 2, 3), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_MQ_Post(0xFFFFFFFF, 1, 2, 3), KD_INVALID_HANDLE);
}

}  // namespace
