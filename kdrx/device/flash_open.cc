// netsvc::OpenFlash: a one-shot BOOTP server (netsvc/bootp_server.h) on
// every local interface of the target network answers the request of a
// board in its boot firmware with the caller's address or one obtained from
// DHCP in the board's name, then the board is connected and registered in
// user-boot mode.
#include "device/flash_open.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/library.h"
#include "device/open_close.h"
#include "core/user_log.h"
#include "lan/lan_channel.h"
#include "lan/socket_transport.h"
#include "netsvc/bootp_server.h"
#include "netsvc/datagram.h"
#include "netsvc/dhcp_client.h"
#include "netsvc/local_addresses.h"
#include "netsvc/wire.h"
#include "platform/last_error.h"
#include "platform/socket_fd.h"
#include "platform/text.h"
#include "protocol/commands.h"

namespace kdrx {
namespace {

using netsvc::DottedText;
using platform::SocketFd;

constexpr char kTag[] = "[KD_RX_LIB]KD_LAN_OpenFlash";
// The board takes the address before it listens on it.
constexpr std::chrono::milliseconds kSettleAfterReply{100};

using netsvc::BootpServer;
using netsvc::ServerSocket;

// The server socket of one interface: port 67 on the wildcard address, tied
// to the interface, since a socket bound to the interface's unicast address
// would not receive the board's broadcast. A second address on the same
// interface finds the port taken and stays unbound: each interface answers
// once.
bool BindServerSocket(const ServerSocket& server) {
  const int socket = server.socket->Descriptor();
  const int on = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;
  const std::string& device = server.local.interfaceName;
  if (setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                 static_cast<socklen_t>(device.size() + 1)) != 0) {
    return false;
  }
  const sockaddr_in any = netsvc::SocketAddress(INADDR_ANY, rxwire::kBootpServerPort);
  return bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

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
  if (KD_STATUS status = lan::Open(&socket, DottedText(lease.deviceAddress)); status != KD_OK) return status;
  DeviceEntry* entry = RegisterHandle(std::make_unique<lan::LanChannel>(socket), KD_IF_LAN | KD_USER_BOOT);
  if (!entry) {
    log::Line("[Error] デバイステーブルにハンドルを登録できません");
    lan::Close(socket);
    return KD_INSUFFICIENT_RESOURCES;
  }
  std::uint16_t mode = 0;
  if (KD_STATUS status = protocol::GetOperationMode(*entry, &mode); status != KD_OK) {
    log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", status);
    CloseEntry(*entry);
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
  CloseEntry(*entry);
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
    sockets.push_back({std::make_unique<netsvc::UdpSocket>(std::move(socket)), local});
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
    case BootpServer::Outcome::kFailed:
      return failure;
    case BootpServer::Outcome::kAssigned:
      std::this_thread::sleep_for(kSettleAfterReply);
      break;
    case BootpServer::Outcome::kWindowOver:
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
