/*
 * Wraps send() through the linker so every call still reaches the real send; for the one socket
 * chosen by StartRecordingSends, which also clears the list, the requested size of each call, not
 * the count sent, is appended under a mutex.
 */
#include "send_recorder.h"

#include <sys/socket.h>

#include <mutex>

extern "C" ssize_t __real_send(int socket, const void* data, size_t size, int flags);

namespace kdrx::testing {
namespace {
std::mutex mutex;
int recordedSocket = -1;
std::vector<std::size_t> sizes;
}  // namespace

void StartRecordingSends(int socket) {
  std::lock_guard lock(mutex);
  recordedSocket = socket;
  sizes.clear();
}

std::vector<std::size_t> RecordedSends() {
  std::lock_guard lock(mutex);
  return sizes;
}

}  // namespace kdrx::testing

extern "C" ssize_t __wrap_send(int socket, const void* data, size_t size, int flags) {
  const ssize_t n = __real_send(socket, data, size, flags);
  std::lock_guard lock(kdrx::testing::mutex);
  if (socket == kdrx::testing::recordedSocket) kdrx::testing::sizes.push_back(size);
  return n;
}
