/*
 * Opens the sub channel's TCP connection. It reads the IPv4 address and port of the command
 * socket's peer, logs them, and connects a new non-blocking socket to that same address at the
 * port rxwire::SubChannelPort gives for the peer port. FinishConnect turns the non-blocking
 * connect into a blocking-style result. The new descriptor stays owned by a SocketFd until
 * success, so each failure return closes it.
 */
#include "lan/sub_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/errno_status.h"
#include "core/user_log.h"
#include "platform/last_error.h"
#include "platform/socket_fd.h"
#include "platform/wait.h"
#include "protocol/command_codes.h"

namespace kdrx {
namespace {

constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;

// The outcome of a connect started on a non-blocking socket, waited for as
// a blocking connect would be: 0 or the error number.
int FinishConnect(int socket, const sockaddr_in& target) {
  // A non-blocking connect can finish at once, for example to a local peer; 0 here needs no wait.
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return 0;
  // EINTR is grouped with EINPROGRESS because the connect goes on in the background either way,
  // and waiting for writability covers both.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (platform::WaitReady(socket, POLLOUT, kNoTimeLimit) != platform::WaitResult::kReady) return errno;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only says the connect has ended; SO_ERROR holds whether it succeeded (0) or the
  // error number it failed with.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
  return error;
}

}  // namespace

KD_STATUS lan::OpenSubChannel(int mainSocket, int* pSocket, const char* tag) {
  *pSocket = 0;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(mainSocket, reinterpret_cast<sockaddr*>(&peer), &length) < 0 || peer.sin_family != AF_INET) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] 接続先のアドレス情報を取得できません");
    return failure;
  }
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
  const std::uint16_t peerPort = ntohs(peer.sin_port);
  log::Trace(tag, "*** Peer Information ***\r\n");
  log::Trace(tag, " Peer Address : %s\r\n", dotted);
  log::Trace(tag, " Peer Port    : %u\r\n", peerPort);

  platform::SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    const KD_STATUS failure = StatusFromErrno(ErrnoScheme::kSocket);
    log::ErrorLine("[Error] ソケットを作成できません");
    return failure;
  }
  sockaddr_in target = peer;
  target.sin_port = htons(static_cast<std::uint16_t>(rxwire::SubChannelPort(peerPort)));
  if (const int error = FinishConnect(socket.get(), target); error != 0) {
    const KD_STATUS failure = StatusFromErrno(error, ErrnoScheme::kSocket);
    log::ErrorLine("[Error] デバイスに接続できません");
    return failure;
  }
  *pSocket = socket.Release();
  return KD_OK;
}

}  // namespace kdrx
