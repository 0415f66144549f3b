// The message queues that event monitoring posts to, as an application
// uses them: ids, order, growth, the readiness descriptor and waiting.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "kdrx/kdrx.h"

namespace {

class Queue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KD_MQ_Create(&id_), KD_OK); }
  void TearDown() override { KD_MQ_Destroy(id_); }

  bool DescriptorReadable() {
    pollfd p{KD_MQ_GetFd(id_), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

  std::uint32_t id_ = 0;
};

TEST_F(Queue, KeepsOrderAndGrowsInsteadOfDropping) {
  constexpr std::uint32_t kCount = 200000;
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KD_MQ_Post(id_, 1, 2, 3);
  auto [status, lParam] = taken.get();
  EXPECT_EQ(status, KD_OK);
  EXPECT_EQ(lParam, 3u);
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
  EXPECT_NE(first, second) << "a stale id in a device's targets must not reach a new queue";
  for (std::uint32_t id : {first, second}) {
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, 0xFFFFFFFFu);
  }
  KD_MQ_Destroy(second);
  EXPECT_EQ(KD_MQ_Create(nullptr), KD_INVALID_ARGS);
  EXPECT_EQ(KD_MQ_Post(0, 1, 2, 3), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_MQ_Post(0xFFFFFFFF, 1, 2, 3), KD_INVALID_HANDLE);
}

}  // namespace
