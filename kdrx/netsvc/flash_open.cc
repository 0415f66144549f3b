// netsvc::OpenFlash: a one-shot BOOTP server on every local interface of the
// target network answers the request of a board in its boot firmware with
// the caller's address or one obtained from DHCP in the board's name, then
// the board is connected and registered in user-boot mode.
#include "netsvc/flash_open.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "frame/library.h"
#include "frame/user_log.h"
#include "lan/socket_transport.h"
#include "netsvc/datagram.h"
#include "netsvc/dhcp_client.h"
#include "netsvc/local_addresses.h"
#include "netsvc/wire.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/socket_fd.h"
#include "platform/text.h"

namespace kdrx {
namespace {

using netsvc::DottedText;
using netsvc::Ipv4;
using platform::SocketFd;

constexpr char kTag[] = "[KD_RX_LIB]KD_LAN_OpenFlash";
constexpr std::uint32_t kListenWindowMs = 3000;
// The board takes the address before it listens on it.
constexpr std::chrono::milliseconds kSettleAfterReply{100};

struct ServerSocket {
  SocketFd socket;
  netsvc::LocalAddress local;
};

sockaddr_in SocketAddress(Ipv4 address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  return to;
}

// The server socket of one interface: port 67 on the wildcard address, tied
// to the interface, since a socket bound to the interface's unicast address
// would not receive the board's broadcast. A second address on the same
// interface finds the port taken and stays unbound: each interface answers
// once.
bool BindServerSocket(const ServerSocket& server) {
  const int on = 1;
  if (setsockopt(server.socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;
  const std::string& device = server.local.interfaceName;
  if (setsockopt(server.socket.get(), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                 static_cast<socklen_t>(device.size() + 1)) != 0) {
    return false;
  }
  const sockaddr_in any = SocketAddress(INADDR_ANY, rxwire::kBootpServerPort);
  return bind(server.socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

enum class ListenOutcome { kAssigned, kWindowOver, kFailed };

class BootpServer {
 public:
  BootpServer(std::vector<ServerSocket>& sockets, DhcpLease& lease) : sockets_(sockets), lease_(lease) {}

  // Polls the sockets in turn, one datagram per socket and pass, until a
  // board's request is answered or the window is over.
  ListenOutcome Listen(KD_STATUS& failure) {
    const std::uint32_t start = platform::TickCount();
    while (platform::ElapsedSince(start) < kListenWindowMs) {
      for (ServerSocket& server : sockets_) {
        switch (ServeOne(server, failure)) {
          case Step::kNothing:
            break;
          case Step::kAnswered:
            return ListenOutcome::kAssigned;
          case Step::kFailed:
            return ListenOutcome::kFailed;
        }
      }
      WaitForDatagram(start);
    }
    return ListenOutcome::kWindowOver;
  }

 private:
  enum class Step { kNothing, kAnswered, kFailed };

  // The reply leaves from the usable local address of the board's network
  // on the interface the request came in on, not from whatever address the
  // interface lists first. With an address from DHCP that network is the
  // lease's, which need not be the one the request was first taken for.
  Ipv4 ReplySource(const ServerSocket& server) const {
    for (const ServerSocket& other : sockets_) {
      const netsvc::LocalAddress& local = other.local;
      if (local.interfaceName == server.local.interfaceName &&
          (local.address & local.mask) == (lease_.deviceAddress & local.mask)) {
        return local.address;
      }
    }
    return server.local.address;
  }

  void WaitForDatagram(std::uint32_t start) {
    std::vector<pollfd> fds;
    for (const ServerSocket& server : sockets_) fds.push_back({server.socket.get(), POLLIN, 0});
    const std::uint32_t elapsed = platform::ElapsedSince(start);
    const int left = elapsed >= kListenWindowMs ? 0 : static_cast<int>(kListenWindowMs - elapsed);
    while (poll(fds.data(), fds.size(), left) < 0 && errno == EINTR) {
    }
  }

  Step ServeOne(ServerSocket& server, KD_STATUS& failure) {
    const int socket = server.socket.get();
    // The pending-byte count is the size of the first queued datagram only
    // (0 for an empty one): it decides nothing, the receive does.
    int waiting = 0;
    const int rc = ioctl(socket, FIONREAD, &waiting);
    if (rc != 0) {
      const int error = platform::SaveErrno();
      log::Line("[Error] 受信バイト数の確認に失敗しました Return Code = %ld (Error Code = %ld)",
                static_cast<long>(rc), static_cast<long>(error));
      return Step::kNothing;
    }
    netsvc::BootpMessage request{};
    const ssize_t got = recv(socket, request.data(), request.size(), MSG_DONTWAIT | MSG_TRUNC);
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
    const netsvc::BootpRequestCheck check = netsvc::CheckBootpRequest(received);
    if (check.kind == netsvc::BootpRequestKind::kNotRequest) return Step::kNothing;
    log::Trace(kTag, "BOOTPリクエストを受信しました\r\n");
    if (check.kind == netsvc::BootpRequestKind::kOtherServer) {
      log::Line("サーバ名が一致しないのでパケットを破棄します");
      log::Trace(kTag, " 受信サーバ名 : %s\r\n", check.serverName.c_str());
      return Step::kNothing;
    }
    log::Trace(kTag, "サーバ名が一致しました\r\n");
    if (lease_.deviceAddress == 0) {
      lease_.macAddress = check.clientMac;
      lease_.deviceAddress = server.local.address;
      if (KD_STATUS status = netsvc::GetDhcpAddress(lease_); status != KD_OK) {
        failure = status;
        return Step::kFailed;
      }
    }
    const netsvc::BootpMessage reply = netsvc::MakeBootpReply(received, lease_.deviceAddress, lease_.subnetMask);
    const sockaddr_in clients = SocketAddress(INADDR_BROADCAST, rxwire::kBootpClientPort);
    const ssize_t sent = netsvc::SendFrom(socket, reply, clients, ReplySource(server));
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

  std::vector<ServerSocket>& sockets_;
  DhcpLease& lease_;
};

KD_STATUS ParseTarget(const char16_t* addressText, DhcpLease& lease) {
  const std::string text = platform::Utf16ToUtf8({addressText, platform::Length(addressText)});
  const netsvc::FlashAddress parsed = netsvc::ParseFlashAddress(text);
  switch (parsed.error) {
    case netsvc::FlashAddressError::kAddress:
      log::Line("[Error] IPアドレスが不正です");
      return KD_INVALID_ARGS;
    case netsvc::FlashAddressError::kMask:
      log::Line("[Error] サブネットマスクが不正です");
      return KD_INVALID_ARGS;
    case netsvc::FlashAddressError::kNone:
      break;
  }
  lease.deviceAddress = parsed.address;
  lease.subnetMask = parsed.mask;
  return KD_OK;
}

// Connects to the assigned address, registers the board in user-boot mode
// and checks that it runs its boot firmware.
KD_STATUS ConnectAndRegister(KD_HANDLE* pHandle, const DhcpLease& lease, bool leaseFromDhcp) {
  int socket = 0;
  if (KD_STATUS status = KD_LAN_Open(&socket, DottedText(lease.deviceAddress)); status != KD_OK) return status;
  DeviceEntry* entry = RegisterHandle(static_cast<std::uint32_t>(socket), KD_IF_LAN | KD_USER_BOOT);
  if (!entry) {
    log::Line("[Error] デバイステーブルにハンドルを登録できません");
    KD_LAN_Close(socket);
    return KD_INSUFFICIENT_RESOURCES;
  }
  std::uint16_t mode = 0;
  if (KD_STATUS status = KD_RX_GetOperationMode(entry, &mode); status != KD_OK) {
    log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", status);
    KD_RX_Close(entry);
    return status;
  }
  switch (mode) {
    case KD_MODE_USER_BOOT:
      log::Line("ユーザブートモードのLANデバイスをオープンしました");
      *pHandle = entry;
      // Without memory for the copy the board simply keeps its address
      // unreleased at close.
      if (leaseFromDhcp) entry->dhcpLease.reset(new (std::nothrow) DhcpLease(lease));
      return KD_OK;
    case KD_MODE_NORMAL:
      log::Line("デバイスはノーマルモードです");
      break;
    case KD_MODE_FLASH:
      log::Line("デバイスはフラッシュモードです");
      break;
    default:
      log::Line("デバイスの動作モードが不明です");
      break;
  }
  KD_RX_Close(entry);
  return KD_OTHER_ERROR;
}

}  // namespace

KD_STATUS netsvc::OpenFlash(KD_HANDLE* pHandle, const char16_t* addressText) {
  log::BlankLine();
  log::Line("***** LANデバイスへのアドレス割り当てを開始します *****");
  DhcpLease lease;
  const bool addressGiven = addressText && *addressText;
  if (addressGiven) {
    if (KD_STATUS status = ParseTarget(addressText, lease); status != KD_OK) return status;
  }

  std::vector<netsvc::LocalAddress> locals;
  switch (const int count = netsvc::ReadLocalAddresses(locals, lease.deviceAddress & lease.subnetMask)) {
    case netsvc::kLocalAddressMemoryError:
      log::Line("[Error] 必要なメモリが確保できません");
      return KD_MEMORY_ERROR;
    case netsvc::kLocalAddressTableError:
      log::Line("[Error] ソケットエラーが発生しました");
      return KD_SOCKET_ERROR;
    case 0:
      log::Line("[Error] 使用可能なアドレスが見つかりませんでした");
      return KD_DEVICE_NOT_FOUND;
    default:
      log::Line("使用可能なアドレス数 : %d", count);
  }

  std::vector<ServerSocket> sockets;
  for (const netsvc::LocalAddress& local : locals) {
    SocketFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) break;
    sockets.push_back({std::move(socket), local});
  }
  if (sockets.empty()) {
    platform::SaveErrno();
    log::Line("[Error] ソケットを作成できません");
    return KD_SOCKET_ERROR;
  }
  log::Trace(kTag, "%d 個のソケットを作成しました\r\n", static_cast<int>(sockets.size()));
  int bound = 0;
  int bindError = 0;
  for (const ServerSocket& server : sockets) {
    if (BindServerSocket(server)) {
      ++bound;
    } else {
      bindError = errno;
    }
  }
  if (bound == 0) {
    platform::SetLastError(bindError);
    log::ErrorLine("[Error] bind()に失敗しました");
    return KD_SOCKET_ERROR;
  }
  log::Trace(kTag, "%d 個のbind()に成功しました\r\n", bound);

  KD_STATUS failure = KD_OK;
  switch (BootpServer(sockets, lease).Listen(failure)) {
    case ListenOutcome::kFailed:
      return failure;
    case ListenOutcome::kAssigned:
      std::this_thread::sleep_for(kSettleAfterReply);
      break;
    case ListenOutcome::kWindowOver:
      // With the caller's address the board may have it already.
      if (!addressGiven) {
        log::Line("[Error] 受信待機中にタイムアウトが発生しました");
        return KD_DEVICE_NOT_FOUND;
      }
      break;
  }
  sockets.clear();
  return ConnectAndRegister(pHandle, lease, !addressGiven);
}

}  // namespace kdrx
