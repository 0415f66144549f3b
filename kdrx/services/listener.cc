// Waiting for boards that connect to the PC themselves: the listen socket,
// the accept with the board's hello, and the socket behind a LAN handle;
// behind the listener exports (exports/listener.cc).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "services/listener.h"

#include "core/errno_status.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "lan/socket_transport.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/socket_fd.h"
#include "platform/text.h"
#include "protocol/command_codes.h"

namespace kdrx {
namespace {

// The value callers get in *pListenSocket on every failure, and from GetSocket for an entry that
// is not LAN; it matches what ::socket returns on failure.
constexpr int kInvalidSocket = -1;
// How long Accept gives a freshly accepted connection to deliver its whole hello; a peer that
// connects but stays silent longer is closed, and the read's status is returned.
constexpr std::uint32_t kHelloTimeoutMs = 5000;
constexpr std::size_t kMaxAddressLength = 15;

// The verdict on a connection's first message; only kUnknown makes Accept close the connection.
enum class Hello { kRxBoard, kLanqDevice, kUnknown };

// Bytes 5 and 7 are not looked at, nor byte 6 of a LANQ hello.
Hello ClassifyHello(std::span<const std::uint8_t, rxwire::kLanMessageSize> hello) {
  // An RX board must match on all three: the LAN tag at the start, the tag mark in byte 4, and the
  // accept kind at the kind offset.
  if (std::equal(rxwire::kLanTag.begin(), rxwire::kLanTag.end(), hello.begin()) && hello[4] == rxwire::kLanTagMark &&
      hello[rxwire::kLanMessageKindOffset] == rxwire::kHelloAccept) {
    return Hello::kRxBoard;
  }
  // Tried only after the RX test has failed; a LANQ device needs nothing but its tag and mark
  // byte, and no message kind is checked.
  if (std::equal(rxwire::kLanqTag.begin(), rxwire::kLanqTag.end(), hello.begin()) && hello[4] == rxwire::kLanqMark) {
    return Hello::kLanqDevice;
  }
  return Hello::kUnknown;
}

// The listen socket up to its listen(); invalid after the step's log line.
platform::SocketFd OpenListener(const std::string& localAddress, std::uint32_t port, std::uint32_t reuse) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_OpenListenSocketW";
  // Non-blocking, so AcceptOne can wait in poll() with its own timeout and then call accept
  // without blocking.
  platform::SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ソケットを作成できません");
    return {};
  }
  log::Trace(kTag, "ソケットを作成しました\r\n");
  const int on = 1;
  // Nagle is turned off on the listener too; a failure here ends the whole open, not just this
  // option.
  if (setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] Nagleアルゴリズム無効オプションが設定できません");
    return {};
  }
  // SO_REUSEADDR is set only when reuse is exactly 1; any other value leaves it off, so bind may
  // fail on a port still held by an earlier connection.
  if (reuse == 1 && setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ソケット再利用有効オプションが設定できません");
    return {};
  }
  // Zero-initialised, so an empty address leaves sin_addr at 0 (INADDR_ANY) and the socket listens
  // on every interface.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // A port of 0 takes the library's configured listen port. The cast keeps only the low 16 bits,
  // so 70000 would become 4464.
  local.sin_port = htons(static_cast<std::uint16_t>(port != 0 ? port : TheLibrary().settings.listenPortNumber));
  // Text that is no dotted address fails as a bind: it would stand for
  // 255.255.255.255, which this platform would even accept for a listener.
  const bool addressValid = localAddress.empty() || inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) == 1;
  if (!addressValid || bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // errno means something only when bind itself ran; for unparsable text, EADDRNOTAVAIL is
    // stored as the last error instead.
    if (addressValid) {
      platform::SaveErrno();
    } else {
      platform::SetLastError(EADDRNOTAVAIL);
    }
    log::ErrorLine("[Error] bind()に失敗しました");
    return {};
  }
  if (listen(socket.get(), SOMAXCONN) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] listen()に失敗しました");
    return {};
  }
  return socket;
}

enum class AcceptOutcome { kAccepted, kNotFound, kSocketError };

// Waits up to AcceptTimeout ms for one connection on the listen socket.
AcceptOutcome AcceptOne(int listenSocket, platform::SocketFd& connection) {
  // Read once per call. A timeout of 0 reports kNotFound before any poll.
  const std::uint32_t timeout = TheLibrary().settings.acceptTimeout;
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    // Measured from one start time, so retries after EINTR or a vanished connection use the time
    // that is left rather than a fresh timeout.
    const std::uint32_t elapsed = platform::ElapsedSince(start);
    if (elapsed >= timeout) {
      log::Line("[Error] 接続待機がタイムアウトしました");
      return AcceptOutcome::kNotFound;
    }
    pollfd listener{listenSocket, POLLIN, 0};
    // Capped at 2^30 ms, so the int passed to poll stays positive; a near-2^32 timeout cast
    // directly would turn negative, which poll treats as waiting forever.
    const int waited = poll(&listener, 1, static_cast<int>(std::min<std::uint32_t>(timeout - elapsed, 1u << 30)));
    if (waited < 0 && errno == EINTR) continue;
    // A return of 0 is poll's own timeout, which has no errno; the last saved error is logged
    // instead.
    if (waited <= 0) {
      const int error = waited < 0 ? platform::SaveErrno() : platform::LastError();
      log::Line("[Error] 受諾完了イベントでエラーが発生しました Return Code = %ld (Error Code = %ld)",
                static_cast<long>(waited), static_cast<long>(error));
      return AcceptOutcome::kNotFound;
    }
    // POLLNVAL means listenSocket is not an open descriptor; it is reported as EBADF and a socket
    // error.
    if (listener.revents & POLLNVAL) {
      platform::SetLastError(EBADF);
      log::ErrorLine("[Error] イベントが判別できません");
      return AcceptOutcome::kSocketError;
    }
    // The listener's pending error is fetched only for the log line; the result of getsockopt is
    // not checked.
    if (listener.revents & POLLERR) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(listenSocket, SOL_SOCKET, SO_ERROR, &error, &length);
      log::Line("[Error] 接続待機中にエラーが発生しました (Error Code = %ld)", static_cast<long>(error));
      return AcceptOutcome::kSocketError;
    }
    // The accepted socket gets the same non-blocking and close-on-exec flags as the listener.
    const int accepted = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
      // These errors mean there was nothing to accept after all, for example because the peer
      // reset the connection before accept; the loop polls again with the remaining time.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      const int error = platform::SaveErrno();
      log::Line("[Error] 接続の受諾に失敗しました (Error Code = %ld)", static_cast<long>(error));
      return AcceptOutcome::kSocketError;
    }
    // `connection` is written only on success; every other outcome leaves the caller's SocketFd as
    // it was.
    connection = platform::SocketFd(accepted);
    // The connection works like every other of the library: no Nagle delay.
    const int on = 1;
    // A failure here is ignored; the connection is still handed over.
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return AcceptOutcome::kAccepted;
  }
}

}  // namespace

// The descriptor is released from its SocketFd into *pListenSocket only after every step has
// succeeded.
KD_STATUS services::OpenListenSocket(int* pListenSocket, const char16_t* localAddress, std::uint32_t port,
                                    std::uint32_t reuse) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_OpenListenSocketW";
  *pListenSocket = kInvalidSocket;
  try {
    // The length limit counts UTF-16 code units of the original text, and the text is converted
    // before that check.
    const std::string address =
        localAddress ? platform::Utf16ToUtf8({localAddress, platform::Length(localAddress)}) : std::string();
    if (localAddress && platform::Length(localAddress) > kMaxAddressLength) {
      log::Trace(kTag, "[Error] localAddress is longer than 15 characters\r\n");
      return KD_INVALID_ARGS;
    }
    platform::SocketFd socket = OpenListener(address, port, reuse);
    if (!socket.valid()) return KD_SOCKET_ERROR;
    *pListenSocket = socket.Release();
  } catch (const std::bad_alloc&) {
    // Only allocation failures are caught here, such as from converting the address;
    // *pListenSocket is still -1.
    return KD_MEMORY_ERROR;
  }
  log::Line("接続を待機します");
  log::BlankLine();
  return KD_OK;
}

KD_STATUS services::CloseListenSocket(int listenSocket) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_CloseListenSocket";
  log::Line("接続待機を終了します");
  log::BlankLine();
  // Both log lines are written before close() is tried; a failing close is turned into a status
  // through the socket errno scheme.
  if (close(listenSocket) != 0) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] ソケットのクローズに失敗しました");
    return failure;
  }
  log::Trace(kTag, "ソケットをクローズしました\r\n");
  return KD_OK;
}

// On every failure path the accepted connection is closed through lan::Close, and *pSocket is
// never written.
KD_STATUS services::Accept(int* pSocket, int listenSocket) {
  platform::SocketFd connection;
  switch (AcceptOne(listenSocket, connection)) {
    case AcceptOutcome::kNotFound:
      return KD_DEVICE_NOT_FOUND;
    case AcceptOutcome::kSocketError:
      return KD_SOCKET_ERROR;
    case AcceptOutcome::kAccepted:
      break;
  }
  std::array<std::uint8_t, rxwire::kLanMessageSize> hello{};
  std::uint32_t received = 0;
  // Any status other than KD_OK, a timeout included, is returned unchanged after the connection is
  // closed.
  if (KD_STATUS status = lan::Read(connection.get(), hello.data(), hello.size(), &received, kHelloTimeoutMs);
      status != KD_OK) {
    log::Line("[Error] デバイスからの要求コマンドを受信できません (Error Code = 0x%08X)", status);
    lan::Close(connection.Release());
    return status;
  }
  // Both known kinds hand over the socket; the status tells the caller which protocol the peer
  // speaks.
  switch (ClassifyHello(hello)) {
    case Hello::kRxBoard:
      log::Line("LANデバイスからの接続を受け入れしました");
      *pSocket = connection.Release();
      return KD_OK;
    case Hello::kLanqDevice:
      log::Line("USBQシリーズのデバイスからの接続を受け入れしました");
      *pSocket = connection.Release();
      return KD_ACCEPTED_LANQ;
    case Hello::kUnknown:
      break;
  }
  // An unrecognised hello closes the connection and gives KD_OTHER_ERROR.
  lan::Close(connection.Release());
  return KD_OTHER_ERROR;
}

int services::GetSocket(DeviceEntry& entry) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_GetSocket";
  // Only a LAN channel has a socket; its NativeId is returned, cast to int.
  if (entry.mainChannel->InterfaceFlag() != KD_IF_LAN) {
    log::Trace(kTag, "[Error] Invalid Interface Type\r\n");
    return kInvalidSocket;
  }
  return static_cast<int>(entry.mainChannel->NativeId());
}

}  // namespace kdrx
