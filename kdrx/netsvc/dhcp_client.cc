/*
 * Obtains and returns a DHCP address on a board's behalf. GetDhcpAddress opens a broadcast-capable
 * client socket on port 68, tied to the device holding the lease's local address. RunDhcpExchange
 * then drives a DhcpExchange: it sends the DISCOVER, feeds each received datagram to OnDatagram,
 * and after an offer or a NAK sends whatever outgoing() then holds, until an ACK, a failure or the
 * one overall deadline. The exchange writes its results straight into the caller's lease.
 * ReleaseDhcpAddress sends a single unicast DHCPRELEASE to the lease's server and awaits no
 * answer.
 */
#include "netsvc/dhcp_client.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/user_log.h"
#include "netsvc/datagram.h"
#include "netsvc/local_addresses.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/random.h"
#include "platform/socket_fd.h"
#include "platform/wait.h"

namespace kdrx::netsvc {
namespace b = rxwire::bootp;

namespace {

constexpr char kGetTag[] = "[KD_RX_LIB]KD_DHCP_GetAddress";
constexpr char kReleaseTag[] = "[KD_RX_LIB]KD_DHCP_ReleaseAddress";
// Stored in network byte order, like every Ipv4 here, since SocketAddress copies an Ipv4 straight
// into s_addr.
const Ipv4 kDefaultMask = htonl(0xFFFFFF00u);  // 255.255.255.0

void Dump(const DhcpMessage& message) {
  log::WriteDump(message.data());
  log::TraceDump(message.data(), message.size());
}

// Sends the whole message to `to`, from `source` unless that is 0 (the
// kernel's choice); logs and returns false otherwise.
bool SendMessage(DatagramSocket& socket, const DhcpMessage& message, const sockaddr_in& to, Ipv4 source) {
  const ssize_t sent = socket.Send(message, to, source);
  if (sent == static_cast<ssize_t>(message.size())) return true;
  // After a short send errno says nothing about the shortfall, so 0 is logged as the error code.
  const int error = sent < 0 ? platform::SaveErrno() : 0;
  log::Line("[Error] 送信に失敗しました Return Code = %ld (Error Code = %ld)", static_cast<long>(sent),
            static_cast<long>(error));
  return false;
}

// The client socket: port 68 on the device that holds `localAddress`.
// A socket bound to the unicast address would not see the server's
// broadcast answers, and a broadcast to 255.255.255.255 leaves only through
// a socket tied to its device when there is no default route; so it takes
// the wildcard address and is tied to the device instead.
platform::SocketFd OpenClientSocket(Ipv4 localAddress) {
  platform::SocketFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ソケットを作成できません");
    return {};
  }
  log::Trace(kGetTag, "ソケットを作成しました\r\n");
  const int on = 1;
  if (setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ブロードキャスト有効オプションが設定できません");
    return {};
  }
  log::Trace(kGetTag, "ブロードキャスト有効オプションを設定しました\r\n");
  // A DHCP client of the host itself may hold port 68 as well.
  setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const std::optional<std::string> device = InterfaceOfAddress(localAddress);
  const sockaddr_in any = SocketAddress(INADDR_ANY, rxwire::kBootpClientPort);
  if (!device) {
    // Without a device there is no errno to save, so EADDRNOTAVAIL is set as the last error to
    // give callers a reason.
    platform::SetLastError(EADDRNOTAVAIL);
    log::ErrorLine("[Error] bind()に失敗しました");
    return {};
  }
  // SO_BINDTODEVICE takes the interface name together with its NUL, hence size() + 1.
  if (setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, device->c_str(),
                 static_cast<socklen_t>(device->size() + 1)) != 0 ||
      bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] bind()に失敗しました");
    return {};
  }
  log::Line("IPアドレス : %s、ポート番号 : %u をバインドしました", DottedText(localAddress).c_str(),
            static_cast<unsigned>(rxwire::kBootpClientPort));
  return socket;
}

enum class ReceiveResult { kDatagram, kTimeout, kFailed };

// Waits until a datagram is in or the exchange's time is over.
ReceiveResult ReceiveDatagram(DatagramSocket& socket, std::uint32_t start, std::uint32_t timeoutMs,
                              DhcpMessage& buffer, std::size_t& length) {
  for (;;) {
    const std::uint32_t left = platform::Remaining(start, timeoutMs);
    // Remaining time is measured from the exchange's start, so all waits share one deadline: with
    // 5000 ms and an OFFER at 1200 ms, the ACK wait has at most 3800 ms.
    if (left == 0) return ReceiveResult::kTimeout;
    // A wait that ends without a datagram loops back and recomputes the time left, so the timeout
    // above is the only way out.
    if (!socket.Wait(left)) continue;
    int waiting = 0;
    if (!socket.Pending(waiting)) {
      const int error = platform::SaveErrno();
      log::Line("[Error] 受信バイト数の確認に失敗しました (Error Code = %ld)", static_cast<long>(error));
      return ReceiveResult::kFailed;
    }
    buffer.fill(0);
    // A longer datagram arrives cut to the buffer; its options are read as
    // far as they fit.
    const ssize_t got = socket.Receive(buffer, nullptr);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      const int error = platform::SaveErrno();
      log::Line("[Error] 受信に失敗しました (Error Code = %ld)", static_cast<long>(error));
      return ReceiveResult::kFailed;
    }
    // With MSG_TRUNC, got may exceed the buffer; clamping keeps the span passed to OnDatagram
    // inside the received bytes.
    length = std::min(static_cast<std::size_t>(got), buffer.size());
    return ReceiveResult::kDatagram;
  }
}

std::string MacText(const MacAddress& mac) {
  char text[18];
  // Six two-digit fields and five dashes make 17 characters, plus the NUL: 18.
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace

std::uint32_t DrawTransactionId() {
  const int r1 = platform::DrawRandom();
  const int r2 = platform::DrawRandom();
  const int r3 = platform::DrawRandom();
  return MakeTransactionId(r1, r2, r3);
}

DhcpExchange::DhcpExchange(DhcpLease& lease, TransactionIdSource newXid) : lease_(lease), newXid_(std::move(newXid)) {}

void DhcpExchange::MakeDiscover() {
  // Each DISCOVER gets a fresh xid, so late answers to the one before a NAK are dropped as
  // kOtherXid.
  xid_ = newXid_();
  outgoing_ = EncodeDhcpDiscover(xid_, lease_.macAddress);
  state_ = State::kAwaitingOffer;
}

void DhcpExchange::Start() { MakeDiscover(); }

DhcpExchange::Event DhcpExchange::OnDatagram(std::span<const std::uint8_t> datagram) {
  const std::optional<DhcpReply> reply = ParseDhcpReply(datagram);
  if (!reply || reply->op != b::kOpReply) return Event::kNotAReply;
  if (reply->xid != xid_) return Event::kOtherXid;
  switch (state_) {
    case State::kAwaitingOffer:
      // The lease is written before the reply is checked, so after kUnusableOffer it holds address
      // 0 and whatever server and mask that reply carried.
      lease_.deviceAddress = 0;
      lease_.serverAddress = reply->serverIdentifier.value_or(0);
      lease_.subnetMask = reply->subnetMask.value_or(kDefaultMask);
      if (!reply->serverIdentifier || reply->messageType != b::kDhcpOffer) {
        state_ = State::kFailed;
        return Event::kUnusableOffer;
      }
      lease_.deviceAddress = reply->yourAddress;
      // The REQUEST is made from the DISCOVER in place and keeps its xid, so the ACK matches the
      // same transaction.
      TurnDiscoverIntoRequest(outgoing_, lease_.serverAddress, lease_.deviceAddress);
      state_ = State::kAwaitingAck;
      return Event::kOffered;
    case State::kAwaitingAck:
      if (reply->messageType == b::kDhcpAck) {
        state_ = State::kBound;
        return Event::kAcknowledged;
      }
      if (reply->messageType == b::kDhcpNak) {
        MakeDiscover();
        return Event::kNak;
      }
      // For example, a second OFFER with our xid arriving while the ACK is awaited is ignored.
      return Event::kOtherAnswer;
    case State::kBound:
    case State::kFailed:
      // RunDhcpExchange returns on the events that lead here, so in these states further datagrams
      // only count as kOtherAnswer.
      break;
  }
  return Event::kOtherAnswer;
}

KD_STATUS RunDhcpExchange(DatagramSocket& socket, Ipv4 local, DhcpLease& lease, const TransactionIdSource& newXid,
                          std::uint32_t timeoutMs) {
  const std::uint32_t start = platform::TickCount();
  const sockaddr_in servers = SocketAddress(INADDR_BROADCAST, rxwire::kBootpServerPort);
  DhcpExchange exchange(lease, newXid);
  exchange.Start();
  auto sendDiscover = [&] {
    if (!SendMessage(socket, exchange.outgoing(), servers, local)) return false;
    log::Line("DHCP-DISCOVERメッセージを送信しました");
    Dump(exchange.outgoing());
    return true;
  };
  if (!sendDiscover()) return KD_SOCKET_ERROR;

  DhcpMessage received{};
  for (;;) {
    std::size_t length = 0;
    switch (ReceiveDatagram(socket, start, timeoutMs, received, length)) {
      case ReceiveResult::kFailed:
        return KD_SOCKET_ERROR;
      case ReceiveResult::kTimeout:
        log::Line(exchange.state() == DhcpExchange::State::kAwaitingOffer
                      ? "[Error] 受信待機中にタイムアウトが発生しました#1"
                      : "[Error] 受信待機中にタイムアウトが発生しました #2");
        return KD_TIMEOUT;
      case ReceiveResult::kDatagram:
        break;
    }
    // Read before OnDatagram changes the state; a non-reply is logged only while an offer is
    // awaited.
    const bool awaitingOffer = exchange.state() == DhcpExchange::State::kAwaitingOffer;
    const DhcpExchange::Event event = exchange.OnDatagram({received.data(), length});
    switch (event) {
      case DhcpExchange::Event::kNotAReply:
        if (awaitingOffer) log::Line("DHCPリプライパケット以外のパケットを受信しました");
        continue;
      case DhcpExchange::Event::kOtherXid:
        log::Line("トランザクションIDが一致しないのでパケットを破棄します");
        continue;
      default:
        break;
    }
    log::Line("応答パケットを受信しました");
    Dump(received);
    switch (event) {
      case DhcpExchange::Event::kUnusableOffer:
        log::Line("[Error] DHCPオプションの内容が不正です");
        return KD_OTHER_ERROR;
      case DhcpExchange::Event::kOffered:
        log::Line("DHCP-OFFERメッセージを受信しました");
        // The REQUEST is broadcast like the DISCOVER, from the same local source address.
        if (!SendMessage(socket, exchange.outgoing(), servers, local)) return KD_SOCKET_ERROR;
        log::Line("DHCP-REQUESTメッセージを送信しました");
        Dump(exchange.outgoing());
        break;
      case DhcpExchange::Event::kNak:
        log::Line("[Error] DHCPサーバから提示されたアドレスを取得できません");
        // The wait for the new offer keeps the original deadline; a NAK does not restart the
        // clock.
        if (!sendDiscover()) return KD_SOCKET_ERROR;
        break;
      case DhcpExchange::Event::kAcknowledged:
        return KD_OK;
      default:
        break;
    }
  }
}

KD_STATUS GetDhcpAddress(DhcpLease& lease, const TransactionIdSource& newXid) {
  log::BlankLine();
  log::Line("***** DHCPサーバと通信を開始します *****");
  // On entry lease.deviceAddress is the local address the board's request came in on; it picks the
  // device here, and the exchange overwrites it with the board's address.
  platform::SocketFd opened = OpenClientSocket(lease.deviceAddress);
  if (!opened.valid()) return KD_SOCKET_ERROR;
  {
    UdpSocket socket(std::move(opened));
    // lease.deviceAddress is read as the local argument before the call, so every message keeps
    // the local source even after the offer overwrites the lease's address.
    if (KD_STATUS status = RunDhcpExchange(socket, lease.deviceAddress, lease, newXid); status != KD_OK) return status;
  }
  log::Line("取得アドレス情報");
  log::Line(" > MACアドレス        : %s", MacText(lease.macAddress).c_str());
  log::Line(" > 取得したIPアドレス : %s", DottedText(lease.deviceAddress).c_str());
  log::Line(" > サブネットマスク   : %s", DottedText(lease.subnetMask).c_str());
  log::Line(" > サーバIP           : %s", DottedText(lease.serverAddress).c_str());
  log::Line("DHCPから正常にアドレスを取得しました");
  log::BlankLine();
  return KD_OK;
}

KD_STATUS ReleaseDhcpAddress(const DhcpLease& lease, const TransactionIdSource& newXid) {
  log::BlankLine();
  log::Line("***** DHCPにアドレスを返却します *****");
  // Both lease fields are checked before a socket is made, so a lease never filled costs no
  // socket.
  if (lease.deviceAddress == 0) {
    log::Line("[Error] IPアドレスが割り当てられていません");
    return KD_INVALID_ARGS;
  }
  log::Trace(kReleaseTag, "割り当てられているIPアドレス : %s\r\n", DottedText(lease.deviceAddress).c_str());
  if (lease.serverAddress == 0) {
    log::Line("[Error] DHCPサーバのアドレスがありません");
    return KD_INVALID_ARGS;
  }
  log::Trace(kReleaseTag, "DHCPサーバのIPアドレス : %s\r\n", DottedText(lease.serverAddress).c_str());
  // A blocking socket that is not tied to a device: the release is unicast to the server, and its
  // source is left to the kernel (0 below).
  platform::SocketFd opened(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!opened.valid()) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ソケットを作成できません");
    return KD_SOCKET_ERROR;
  }
  log::Trace(kReleaseTag, "ソケットを作成しました。\r\n");
  UdpSocket socket(std::move(opened));
  // A fresh transaction ID, not tied to the exchange that obtained the lease.
  const DhcpMessage release = EncodeDhcpRelease(newXid(), lease.macAddress, lease.deviceAddress, lease.serverAddress);
  if (!SendMessage(socket, release, SocketAddress(lease.serverAddress, rxwire::kBootpServerPort), 0)) {
    return KD_SOCKET_ERROR;
  }
  log::Trace(kReleaseTag, "DHCPサーバへIPアドレスの返却パケットを送信しました。\r\n");
  Dump(release);
  log::Line("***** DHCPとの通信は正常に終了しました *****");
  log::BlankLine();
  return KD_OK;
}

}  // namespace kdrx::netsvc
