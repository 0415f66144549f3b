// netsvc::UpdateLanDeviceList: one discovery request per usable local network,
// then the replies of a listening window fill the LAN device access list.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/library.h"
#include "core/user_log.h"
#include "netsvc/datagram.h"
#include "netsvc/discovery_collector.h"
#include "netsvc/discovery.h"
#include "netsvc/local_addresses.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/socket_fd.h"

namespace kdrx {
namespace {

using netsvc::DiscoveryCollector;
using netsvc::DottedText;
using netsvc::Ipv4;
using platform::SocketFd;

// Between passes over the sockets the round waits at most this long for
// the next datagram.
constexpr int kPassIntervalMs = 5;
// This value of the configured local network sets no limit on which networks are searched; any
// other value restricts the search to the one network that contains it.
constexpr Ipv4 kNoLocalNet = 0xFFFFFFFF;

// A UDP socket on `local` that has sent the request to the network's
// broadcast address; invalid (after its log line) when a step failed.
SocketFd SendRequest(const netsvc::LocalAddress& local, Ipv4 network, std::uint16_t port) {
  // The socket is non-blocking, so the drain's reads return at once with EAGAIN instead of
  // waiting.
  SocketFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ソケットを作成できません");
    return {};
  }
  const int on = 1;
  // Without SO_BROADCAST the kernel refuses a sendto to the broadcast address.
  if (setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] ブロードキャスト有効オプションが設定できません");
    return {};
  }
  // Port 0 lets the kernel choose the port; binding to the interface's own address makes the
  // request leave from it, and the boards' replies come back to this socket.
  const sockaddr_in from = netsvc::SocketAddress(local.address, 0);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] bind()に失敗しました");
    return {};
  }
  const Ipv4 broadcast = network | ~local.mask;
  const sockaddr_in to = netsvc::SocketAddress(broadcast, port);
  const netsvc::DiscoveryRequest request = netsvc::EncodeDiscoveryRequest();
  const ssize_t sent =
      sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A partial send counts as a failure, just like an error.
  if (sent != static_cast<ssize_t>(request.size())) {
    platform::SaveErrno();
    log::ErrorLine("[Error] 送信に失敗しました");
    return {};
  }
  log::Line("ネットワークアドレス %s でブロードキャストを送信しました", DottedText(broadcast).c_str());
  return socket;
}

// Takes every datagram waiting on one socket. False when the list is full.
// The pending-byte count of a UDP socket is the size of the first queued
// datagram only, 0 for an empty one with more queued behind it: it is asked
// for its failure report alone, and the socket is read until it has
// nothing left.
bool DrainSocket(int socket, DiscoveryCollector& collector) {
  int waiting = 0;
  if (ioctl(socket, FIONREAD, &waiting) != 0) {
    platform::SaveErrno();
    log::ErrorLine("[Error] 受信バイト数を取得できませ");
    return true;
  }
  for (;;) {
    std::uint8_t datagram[netsvc::kDiscoveryReceiveSize];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t length = recvfrom(socket, datagram, sizeof datagram, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length < 0) {
      // An empty queue is the normal end of the drain.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      platform::SaveErrno();
      log::ErrorLine("[Error] 受信に失敗しました");
      // Any other receive error ends the drain of this socket only; the round goes on with the
      // other sockets.
      return true;
    }
    const std::span<const std::uint8_t> bytes(datagram, static_cast<std::size_t>(length));
    // Each datagram is stamped with the tick of its arrival, which the collector uses to stretch
    // the window for late replies.
    switch (collector.OnDatagram(bytes, sender.sin_addr.s_addr, platform::TickCount())) {
      case DiscoveryCollector::Verdict::kWrongSize:
        log::Line("データサイズが不適切なためパケットを破棄します");
        break;
      case DiscoveryCollector::Verdict::kWrongId:
        log::Line("IDが一致しないためパケットを破棄します");
        break;
      case DiscoveryCollector::Verdict::kRecorded:
        log::Line("アドレス %s から応答を受信しました", DottedText(sender.sin_addr.s_addr).c_str());
        // Only a reply of full size carries the product record; a bare LAN message is recorded
        // without it.
        if (bytes.size() == rxwire::kDiscoveryReplySize) log::Line("製品情報を記録しました");
        break;
    }
    // A full list ends the whole round, so the sockets after this one are not read.
    if (collector.state() == DiscoveryCollector::State::kListFull) return false;
  }
}

// Blocks until any socket has a datagram or timeoutMs passes. What poll reports is ignored, since
// the next pass reads every socket anyway.
void WaitForNextDatagram(const std::vector<SocketFd>& sockets, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const SocketFd& socket : sockets) fds.push_back({socket.get(), POLLIN, 0});
  // An interrupted poll restarts with the full timeout.
  while (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno == EINTR) {
  }
}

void Collect(const std::vector<SocketFd>& sockets, DiscoveryCollector& collector) {
  while (collector.state() == DiscoveryCollector::State::kCollecting) {
    for (const SocketFd& socket : sockets) {
      if (!DrainSocket(socket.get(), collector)) return;
    }
    const std::uint32_t now = platform::TickCount();
    // The window is checked only between passes, so a pass that has begun always finishes.
    collector.OnPassEnd(now);
    if (collector.state() != DiscoveryCollector::State::kCollecting) return;
    // The wait is the pass interval or what remains of the window, whichever is less. At 998 ms
    // elapsed it is min(5, 2) = 2 ms. Once the window is over it is 0, and poll returns at once.
    WaitForNextDatagram(sockets, static_cast<int>(std::min<std::uint32_t>(kPassIntervalMs, collector.RemainingMs(now))));
  }
}

KD_STATUS UpdateDeviceList(Library& library) {
  log::BlankLine();
  log::Line("LANデバイスの探索を開始します");
  // The list is emptied first, so every early return below leaves it empty.
  library.lanDevices = LanDeviceList{};

  std::vector<netsvc::LocalAddress> locals;
  // A filter of 0 takes the addresses of every network.
  switch (const int count = netsvc::ReadLocalAddresses(locals, 0)) {
    case netsvc::kLocalAddressMemoryError:
      log::Line("[Error] メモリが確保できません");
      return KD_MEMORY_ERROR;
    case netsvc::kLocalAddressTableError:
      log::Line("[Error] インターフェース情報が取得できません");
      return KD_SOCKET_ERROR;
    // Having no usable network is not an error: the search ends with the empty list and KD_OK.
    case 0:
      log::Line("[Error] 使用可能なネットワークが見つかりません");
      return KD_OK;
    default:
      log::Line("使用可能なネットワークアドレス数 : %ld", static_cast<long>(count));
  }

  const Ipv4 localNet = library.settings.localNet;
  const auto port = static_cast<std::uint16_t>(library.settings.listupPortNumber);
  std::vector<Ipv4> networksAsked;
  std::vector<SocketFd> sockets;
  for (const netsvc::LocalAddress& local : locals) {
    const Ipv4 network = local.address & local.mask;
    // Each network gets one request. A network is recorded only after a successful send, so a
    // failed send leaves a later address on the same network free to try again.
    if (std::find(networksAsked.begin(), networksAsked.end(), network) != networksAsked.end()) continue;
    const std::string networkText = DottedText(network);
    log::Line("ネットワーク : %s", networkText.c_str());
    if (localNet != kNoLocalNet && (localNet & local.mask) != network) {
      log::Line("ネットワーク %s は指定外のネットワークです", networkText.c_str());
      continue;
    }
    SocketFd socket = SendRequest(local, network, port);
    if (!socket.valid()) continue;
    sockets.push_back(std::move(socket));
    networksAsked.push_back(network);
  }

  // The window starts here, after all requests are sent; the collector empties the list again.
  DiscoveryCollector collector(library.lanDevices, platform::TickCount());
  // With no socket nothing is listened for, and the count stays 0.
  if (!sockets.empty()) Collect(sockets, collector);
  // The sockets are dropped once the round is over, before the result is logged.
  sockets.clear();
  if (collector.count() > 0) {
    log::Line("%ld 台のLANデバイスが見つかりました", static_cast<long>(collector.count()));
  } else {
    log::Line("LANデバイスは見つかりませんでした");
  }
  log::Line("探索を終了します");
  log::BlankLine();
  return KD_OK;
}

}  // namespace

KD_STATUS netsvc::UpdateLanDeviceList() {
  Library& library = TheLibrary();
  // The library lock is held for the whole search, listening window included.
  std::lock_guard lock(library.lock);
  return UpdateDeviceList(library);
}

}  // namespace kdrx
