#include "netsvc/bootp_server.h"

#include <poll.h>

#include <cerrno>

#include "core/user_log.h"
#include "netsvc/dhcp_client.h"
#include "netsvc/wire.h"
#include "platform/clock.h"
#include "platform/last_error.h"

namespace kdrx::netsvc {
namespace {
constexpr char kTag[] = "[KD_RX_LIB]KD_LAN_OpenFlash";
}  // namespace

KD_STATUS AddressFromDhcp(DhcpLease& lease) { return GetDhcpAddress(lease); }

BootpServer::Outcome BootpServer::Listen(KD_STATUS& failure) {
  const std::uint32_t start = platform::TickCount();
  while (platform::ElapsedSince(start) < kBootpListenWindowMs) {
    for (ServerSocket& server : sockets_) {
      switch (ServeOne(server, failure)) {
        case Step::kNothing:
          break;
        case Step::kAnswered:
          return Outcome::kAssigned;
        case Step::kFailed:
          return Outcome::kFailed;
      }
    }
    WaitForDatagram(start);
  }
  return Outcome::kWindowOver;
}

// The reply leaves from the usable local address of the board's network on
// the interface the request came in on, not from whatever address the
// interface lists first. With an address from DHCP that network is the
// lease's, which need not be the one the request was first taken for.
Ipv4 BootpServer::ReplySource(const ServerSocket& server) const {
  for (const ServerSocket& other : sockets_) {
    const LocalAddress& local = other.local;
    if (local.interfaceName == server.local.interfaceName &&
        (local.address & local.mask) == (lease_.deviceAddress & local.mask)) {
      return local.address;
    }
  }
  return server.local.address;
}

void BootpServer::WaitForDatagram(std::uint32_t start) {
  std::vector<pollfd> fds;
  for (const ServerSocket& server : sockets_) fds.push_back({server.socket->Descriptor(), POLLIN, 0});
  const std::uint32_t elapsed = platform::ElapsedSince(start);
  const int left = elapsed >= kBootpListenWindowMs ? 0 : static_cast<int>(kBootpListenWindowMs - elapsed);
  while (poll(fds.data(), fds.size(), left) < 0 && errno == EINTR) {
  }
}

BootpServer::Step BootpServer::ServeOne(ServerSocket& server, KD_STATUS& failure) {
  DatagramSocket& socket = *server.socket;
  // The pending-byte count is the size of the first queued datagram only
  // (0 for an empty one): it decides nothing, the receive does.
  int waiting = 0;
  if (!socket.Pending(waiting)) {
    const int error = platform::SaveErrno();
    log::Line("[Error] 受信バイト数の確認に失敗しました Return Code = %ld (Error Code = %ld)", -1L,
              static_cast<long>(error));
    return Step::kNothing;
  }
  BootpMessage request{};
  const ssize_t got = socket.Receive(request, nullptr);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Step::kNothing;
    platform::SaveErrno();
    log::ErrorLine("[Error] 受信に失敗しました");
    failure = KD_SOCKET_ERROR;
    return Step::kFailed;
  }
  log::Trace(kTag, "受信可能バイト数 : %d(DEC)\r\n", waiting);
  log::Trace(kTag, "受信バイト数 : %d(DEC)\r\n", static_cast<int>(got));
  // A stray datagram larger than any BOOTP message is no board's request:
  // it is dropped and the board's open goes on.
  if (static_cast<std::size_t>(got) > request.size()) return Step::kNothing;
  const std::span<const std::uint8_t> received(request.data(), static_cast<std::size_t>(got));
  const BootpRequestCheck check = CheckBootpRequest(received);
  if (check.kind == BootpRequestKind::kNotRequest) return Step::kNothing;
  log::Trace(kTag, "BOOTPリクエストを受信しました\r\n");
  if (check.kind == BootpRequestKind::kOtherServer) {
    log::Line("サーバ名が一致しないのでパケットを破棄します");
    log::Trace(kTag, " 受信サーバ名 : %s\r\n", check.serverName.c_str());
    return Step::kNothing;
  }
  log::Trace(kTag, "サーバ名が一致しました\r\n");
  if (lease_.deviceAddress == 0) {
    lease_.macAddress = check.clientMac;
    lease_.deviceAddress = server.local.address;
    if (KD_STATUS status = obtain_(lease_); status != KD_OK) {
      failure = status;
      return Step::kFailed;
    }
  }
  const BootpMessage reply = MakeBootpReply(received, lease_.deviceAddress, lease_.subnetMask);
  const sockaddr_in clients = SocketAddress(INADDR_BROADCAST, rxwire::kBootpClientPort);
  const ssize_t sent = socket.Send(reply, clients, ReplySource(server));
  if (sent != static_cast<ssize_t>(reply.size())) {
    platform::SaveErrno();
    log::ErrorLine("[Error] 送信に失敗しました");
    failure = KD_SOCKET_ERROR;
    return Step::kFailed;
  }
  log::Trace(kTag, "パケットを送信しました\r\n");
  log::Line("***** デバイスのアドレス割り当てが正常に終了しました *****");
  log::BlankLine();
  return Step::kAnswered;
}

}  // namespace kdrx::netsvc
