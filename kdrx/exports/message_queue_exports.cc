// The message-queue exports: the queues that event monitoring posts to.
#include <new>
#include <optional>

#include "kdrx/kdrx.h"
#include "platform/message_queue.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_MQ_Create(uint32_t* pQueueId) {
  if (!pQueueId) return KD_INVALID_ARGS;
  *pQueueId = 0;
  try {
    std::optional<std::uint32_t> id = platform::CreateMessageQueue();
    // An empty optional means the platform could not create the queue, reported as KD_OTHER_ERROR.
    // Allocation failure instead throws and becomes KD_MEMORY_ERROR.
    if (!id) return KD_OTHER_ERROR;
    *pQueueId = *id;
    return KD_OK;
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  }
}

KDRX_API KD_STATUS KD_MQ_Destroy(uint32_t queueId) {
  return platform::DestroyMessageQueue(queueId) ? KD_OK : KD_INVALID_HANDLE;
}

KDRX_API KD_STATUS KD_MQ_Post(uint32_t queueId, uint32_t message, uint32_t wParam, uint32_t lParam) {
  try {
    // The three values are brace-built into the queued message in the order message, wParam,
    // lParam. KD_MQ_Take copies them back out in the same order.
    return platform::PostMessageToQueue(queueId, {message, wParam, lParam}) ? KD_OK : KD_INVALID_HANDLE;
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  }
}

KDRX_API KD_STATUS KD_MQ_Take(uint32_t queueId, KD_MESSAGE* pMessage, uint32_t timeoutMs) {
  if (!pMessage) return KD_INVALID_ARGS;
  // taken is read only on kTaken, so a timeout or missing queue leaves *pMessage untouched.
  platform::QueuedMessage taken;
  switch (platform::TakeMessageFromQueue(queueId, timeoutMs, &taken)) {
    case platform::TakeResult::kTaken:
      *pMessage = {taken.message, taken.wParam, taken.lParam};
      return KD_OK;
    case platform::TakeResult::kTimeout:
      return KD_TIMEOUT;
    case platform::TakeResult::kNoQueue:
      // kNoQueue breaks out of the switch and shares the KD_INVALID_HANDLE return below with any
      // unlisted result.
      break;
  }
  return KD_INVALID_HANDLE;
}

// The platform descriptor is returned as it is.
KDRX_API int KD_MQ_GetFd(uint32_t queueId) { return platform::MessageQueueDescriptor(queueId); }

}  // extern "C"
