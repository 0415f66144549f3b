#include "lan/socket_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <utility>

#include "core/errno_status.h"
#include "core/library.h"
#include "core/user_log.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/socket_fd.h"
#include "platform/wait.h"

namespace kdrx {
namespace {

constexpr char kOpenTag[] = "[KD_RX_LIB]KD_LAN_Open";
constexpr char kCloseTag[] = "[KD_RX_LIB]KD_LAN_Close";
constexpr char kWriteTag[] = "[KD_RX_LIB]KD_LAN_Write";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_LAN_Read";
constexpr char kReadEventTag[] = "[KD_RX_LIB]KD_LAN_ReadEvent";
constexpr std::uint32_t kPurgeBlock = 1460;
constexpr std::int32_t kDefaultMaxDataSize = 1460;

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Errors that a non-blocking connect may report at once on this platform
// but that belong to the connection attempt itself (the peer refused, the
// route failed), as if reported when the attempt completed.
bool IsConnectOutcome(int error) {
  return error == ECONNREFUSED || error == ENETUNREACH || error == EHOSTUNREACH || error == ETIMEDOUT ||
         error == ECONNRESET;
}

std::int32_t MaxDataSize() {
  // A block size of 0 or less could never make progress.
  const std::int32_t size = TheLibrary().settings.maxDataSize;
  return size > 0 ? size : kDefaultMaxDataSize;
}

KD_STATUS QueueCount(int socket, std::uint32_t* pCount) {
  int count = 0;
  if (ioctl(socket, FIONREAD, &count) < 0) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    *pCount = 0;
    return failure;
  }
  *pCount = static_cast<std::uint32_t>(count);
  return KD_OK;
}

// The receive time-out last given to each socket (SO_RCVTIMEO), so that the
// option is set only when a read asks for another one.
class ReceiveTimeouts {
 public:
  bool Ensure(int socket, std::uint32_t timeoutMs) {
    {
      std::lock_guard lock(mutex_);
      auto it = timeouts_.find(socket);
      if (it != timeouts_.end() && it->second == timeoutMs) return true;
    }
    timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    std::lock_guard lock(mutex_);
    timeouts_[socket] = timeoutMs;
    return true;
  }
  void Forget(int socket) {
    std::lock_guard lock(mutex_);
    timeouts_.erase(socket);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int, std::uint32_t> timeouts_;
};

ReceiveTimeouts& TheReceiveTimeouts() {
  static ReceiveTimeouts* timeouts = new ReceiveTimeouts;  // outlives every socket
  return *timeouts;
}

void ForgetReceiveTimeout(int socket) { TheReceiveTimeouts().Forget(socket); }

}  // namespace

KD_STATUS lan::Open(int* pSocket, std::string_view address) {
  log::Line("***** LANデバイスとの接続を開始します *****");
  *pSocket = 0;

  std::string host(address);
  std::string port;
  if (std::size_t colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
    if (port.size() >= 2 && port[0] == '0' && (port[1] == 'x' || port[1] == 'X')) {
      log::Trace(kOpenTag, "[Error] ポート番号は16進数形式で指定できません\r\n");
      return KD_INVALID_ARGS;
    }
  } else {
    port = std::to_string(CurrentPort());
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    log::Line("[Error] IPアドレスを取得できません (Return Code = %d)", rc);
    return KD_DEVICE_NOT_FOUND;
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> resolved(found);
  const auto* target = reinterpret_cast<const sockaddr_in*>(resolved->ai_addr);
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &target->sin_addr, dotted, sizeof dotted);
  log::Line("IPアドレス %s，ポート番号 %u に接続します", dotted, ntohs(target->sin_port));

  platform::SocketFd sock(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] ソケットを作成できません");
    return failure;
  }
  const int one = 1;
  if (setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] Nagleアルゴリズム無効オプションが設定できません");
    return failure;
  }

  const std::uint32_t start = platform::TickCount();
  const std::uint32_t timeout = TheLibrary().connectTimeout.load();
  if (connect(sock.get(), resolved->ai_addr, resolved->ai_addrlen) < 0 && errno != EINPROGRESS) {
    const int error = platform::SaveErrno();
    if (!IsConnectOutcome(error)) {
      log::Line("[Error] デバイスとの接続に失敗しました (Error Code = %d)", error);
      return StatusFromErrno(error, ErrnoScheme::kSocket);
    }
    log::Line("[Error] 接続待機中にエラーが発生しました (Error Code = %d)", error);
    return StatusFromErrno(error, ErrnoScheme::kSocket);
  }

  platform::WaitResult waited = platform::WaitReady(sock.get(), POLLOUT, platform::Remaining(start, timeout));
  if (waited != platform::WaitResult::kReady) {
    log::Trace(kOpenTag, "[Error] 接続処理が一定期間内に終了しませんでした\r\n");
    return KD_TIMEOUT;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] イベントが判別できません");
    return failure;
  }
  if (error != 0) {
    const KD_STATUS failure = StatusFromErrno(error, ErrnoScheme::kSocket);
    log::Line("[Error] 接続待機中にエラーが発生しました (Error Code = %d)", error);
    return failure;
  }
  log::Line("***** デバイスに接続しました *****");
  // From here on the socket blocks, and each operation says whether it may
  // wait: reads of an exact count then cost one system call (see
  // ReceiveExactly); everything else passes MSG_DONTWAIT and waits in poll.
  fcntl(sock.get(), F_SETFL, fcntl(sock.get(), F_GETFL) & ~O_NONBLOCK);
  ForgetReceiveTimeout(sock.get());
  *pSocket = sock.Release();
  return KD_OK;
}

KD_STATUS lan::Close(int socket) {
  platform::SocketFd sock(socket);
  ForgetReceiveTimeout(socket);
  const std::uint32_t start = platform::TickCount();
  // Our FIN goes out now; the close is complete when the peer's FIN (or a
  // reset) arrives. Reading direction stays open to see it.
  if (shutdown(socket, SHUT_WR) < 0 && !WouldBlock(errno)) {
    const int error = platform::SaveErrno();
    if (error != ENOTCONN) {
      log::Line("[Error] 切断できません (Error Code = %d)", error);
      return StatusFromErrno(error, ErrnoScheme::kSocket);
    }
  }
  const std::uint32_t timeout = TheLibrary().settings.disconnectTimeout;
  char scratch[kPurgeBlock];
  for (;;) {
    platform::WaitResult waited = platform::WaitReady(socket, POLLIN, platform::Remaining(start, timeout));
    if (waited != platform::WaitResult::kReady) {
      log::Trace(kCloseTag, "[Error] 切断処理が一定期間内に終了しませんでした\r\n");
      return KD_TIMEOUT;
    }
    const ssize_t n = recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) continue;  // late data: dropped, the close goes on
    if (n < 0 && (WouldBlock(errno) || errno == EINTR)) continue;
    if (n < 0) {
      const int error = platform::SaveErrno();
      log::Line("[Error] 切断待機中にエラーが発生しました (Error Code = %d)", error);
    }
    break;
  }
  log::Line("デバイスから切断しました");
  if (close(sock.Release()) < 0) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] ソケットのクローズに失敗しました");
    return failure;
  }
  return KD_OK;
}

KD_STATUS lan::Write(int socket, const void* data, std::uint32_t size, std::uint32_t* pSent, std::uint32_t timeoutMs) {
  if (pSent) *pSent = 0;
  if (!data) {
    log::Trace(kWriteTag, "[Error] pBuff is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  if (size == 0) return KD_OK;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint32_t block = static_cast<std::uint32_t>(MaxDataSize());
  const std::uint32_t start = platform::TickCount();
  std::uint32_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(socket, bytes + sent, std::min(size - sent, block), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::uint32_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) {
      const int error = platform::SaveErrno();
      log::Trace(kWriteTag, "[Error] データの送信に失敗しました (Error Code = %d)\r\n", error);
      return StatusFromErrno(error, ErrnoScheme::kSocket);
    }
    const std::uint32_t left = platform::Remaining(start, timeoutMs);
    if (left == 0 || platform::WaitReady(socket, POLLOUT, left) != platform::WaitResult::kReady) {
      log::Trace(kWriteTag, "[Error] 指定データ数の送信が一定期間内に終了しませんでした\r\n");
      if (pSent) *pSent = sent;
      return KD_TIMEOUT;
    }
  }
  if (pSent) *pSent = size;
  return KD_OK;
}

namespace {

// The receive loop of KD_LAN_Read and KD_LAN_ReadEvent. Data already
// waiting is taken before any wait, which saves a poll per read on a busy
// connection; where nothing can be waiting yet (waitFirst) the futile read
// is skipped instead. A connection that the peer has closed delivers nothing more:
// the read ends at once with the count so far instead of spinning until the
// time-out. With `least` (not 0) the read ends once that many bytes have
// come, with as much of `size` as was waiting.
KD_STATUS ReceiveExactly(const char* tag, int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived,
                         std::uint32_t timeoutMs, int cancelFd, bool waitFirst = false, std::uint32_t least = 0) {
  if (least == 0 || least > size) least = size;
  if (pReceived) *pReceived = 0;
  if (!buffer) {
    log::Trace(tag, "[Error] pBuff is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  if (size == 0) return KD_OK;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t start = platform::TickCount();
  std::uint32_t received = 0;
  // Fast path: one blocking read of the whole count (or of what the first
  // wait brings, when less will do), bounded by the socket's receive
  // time-out. A non-blocking socket, a signal, a closed connection or a
  // time-out leave the rest to the loop below, which knows how each of them
  // ends.
  if (cancelFd < 0 && timeoutMs > 0 && TheReceiveTimeouts().Ensure(socket, timeoutMs)) {
    const ssize_t n = recv(socket, bytes, size, least == size ? MSG_WAITALL : 0);
    if (n > 0) received = static_cast<std::uint32_t>(n);
    if (received >= least) {
      if (pReceived) *pReceived = received;
      return KD_OK;
    }
    waitFirst = n < 0 && (WouldBlock(errno) || errno == EINTR);
  }
  auto timedOut = [&] {
    if (pReceived) *pReceived = received;
    return KD_TIMEOUT;
  };
  for (bool first = true;; first = false) {
    const ssize_t n =
        first && waitFirst ? (errno = EAGAIN, -1) : recv(socket, bytes + received, size - received, MSG_DONTWAIT);
    if (n > 0) {
      received += static_cast<std::uint32_t>(n);
      if (received >= least) {
        if (pReceived) *pReceived = received;
        return KD_OK;
      }
      continue;
    }
    if (n == 0) {
      log::Trace(tag, "[Error] 指定データ数の受信が一定期間内に終了しませんでした\r\n");
      return timedOut();
    }
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) {
      const int error = platform::SaveErrno();
      log::Trace(tag, "[Error] データの受信に失敗しました (Error Code = %d)\r\n", error);
      return StatusFromErrno(error, ErrnoScheme::kSocket);
    }
    const std::uint32_t left = platform::Remaining(start, timeoutMs);
    if (left == 0) {
      log::Trace(tag, "[Error] 指定データ数の受信が一定期間内に終了しませんでした\r\n");
      return timedOut();
    }
    switch (platform::WaitReady(socket, POLLIN, left, cancelFd)) {
      case platform::WaitResult::kReady:
        break;
      case platform::WaitResult::kCancelled:
        log::Trace(tag, "キャンセルイベントが発生しました。\r\n");
        return timedOut();
      case platform::WaitResult::kTimeout:
      case platform::WaitResult::kError: {
        log::Trace(tag, "[Error] 受信完了待機中にエラーが発生しました\r\n");
        std::uint32_t waiting = 0;
        if (QueueCount(socket, &waiting) != KD_OK) {
          log::Trace(tag, "[Error] 受信データ数の取得に失敗しました\r\n");
          return KD_SOCKET_ERROR;
        }
        log::Trace(tag, "受信バッファ中のデータ数 : %u\r\n", waiting);
        return timedOut();
      }
    }
  }
}

}  // namespace

KD_STATUS lan::Read(int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived, std::uint32_t timeoutMs) {
  return ReceiveExactly(kReadTag, socket, buffer, size, pReceived, timeoutMs, -1);
}

KD_STATUS lan::ReadAnswer(int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived,
                          std::uint32_t timeoutMs, std::uint32_t least) {
  return ReceiveExactly(kReadTag, socket, buffer, size, pReceived, timeoutMs, -1, true, least);
}

KD_STATUS lan::ReadEvent(int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived,
                         std::uint32_t timeoutMs, int cancelFd) {
  return ReceiveExactly(kReadEventTag, socket, buffer, size, pReceived, timeoutMs, cancelFd);
}

KD_STATUS lan::ReadEvents(int socket, void* buffer, std::uint32_t size, std::uint32_t least,
                          std::uint32_t* pReceived, std::uint32_t timeoutMs, int cancelFd, bool waitFirst) {
  return ReceiveExactly(kReadEventTag, socket, buffer, size, pReceived, timeoutMs, cancelFd, waitFirst, least);
}

KD_STATUS lan::GetQueueStatus(int socket, std::uint32_t* pCount) {
  if (QueueCount(socket, pCount) != KD_OK) {
    log::Trace("[KD_RX_LIB]KD_LAN_GetQueueStatus", "[Error] 受信データ数の取得に失敗しました\r\n");
    return KD_SOCKET_ERROR;
  }
  return KD_OK;
}

KD_STATUS lan::Purge(int socket, std::uint32_t flags) {
  if ((flags & PURGE_RX) == 0) {
    log::Trace("[KD_RX_LIB]KD_LAN_Purge", "PURGE_RX Flag is not Set\r\n");
    return KD_OK;
  }
  std::uint8_t scratch[kPurgeBlock];
  for (;;) {
    std::uint32_t count = 0;
    if (QueueCount(socket, &count) != KD_OK) {
      log::Trace("[KD_RX_LIB]KD_LAN_Purge", "[Error] 受信データ数の取得に失敗しました\r\n");
      return KD_SOCKET_ERROR;
    }
    if (count == 0) return KD_OK;
    const ssize_t n = recv(socket, scratch, std::min<std::uint32_t>(count, kPurgeBlock), MSG_DONTWAIT);
    if (n < 0 && errno != EINTR && !WouldBlock(errno)) {
      const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
      log::Trace("[KD_RX_LIB]KD_LAN_Purge", "[Error] データの受信に失敗しました\r\n");
      return failure;
    }
    if (n == 0) return KD_OK;
  }
}

}  // namespace kdrx
