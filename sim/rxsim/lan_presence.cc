/*
 * Implements the board's UDP presence. DiscoveryResponder waits on a socket bound to the wildcard
 * address and checks each datagram for the exact request shape. It answers the sender with a reply
 * built from the board's current product information. BootpClient broadcasts one request from a
 * socket tied to the interface, repeating it each retransmit interval, until a reply carries its
 * transaction ID and MAC. It then sets that address and mask on the interface and records them
 * under its mutex for Describe.
 */
#include "lan_presence.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "command_codes.h"
#include "log.h"
#include "wire.h"

namespace rxsim {
namespace {

namespace b = rxwire::bootp;

// RFC 951 has the client retransmit until it hears a reply.
constexpr std::chrono::milliseconds kBootpRetransmitInterval{500};
// Larger than any BOOTP packet or discovery message; recvfrom cuts a longer datagram to this size.
constexpr std::size_t kLargestDatagram = 2048;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

FileDescriptor UdpSocket() {
  // Non-blocking: each read comes only after WaitFor reports the socket ready, so recvfrom itself
  // never blocks.
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) ThrowErrno("socket");
  return socket;
}

void BindAny(int socket, std::uint16_t port) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) ThrowErrno("bind");
}

ifreq InterfaceRequest(const std::string& name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return request;
}

MacAddress InterfaceMac(int socket, const std::string& name) {
  ifreq request = InterfaceRequest(name);
  if (ioctl(socket, SIOCGIFHWADDR, &request) != 0) ThrowErrno("SIOCGIFHWADDR");
  MacAddress mac{};
  std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  return mac;
}

void SetInterfaceAddress(int socket, const std::string& name, const BootpOffer& offer) {
  auto put = [&](unsigned long command, std::uint32_t value, const char* what) {
    ifreq request = InterfaceRequest(name);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = value;
    std::memcpy(&request.ifr_addr, &address, sizeof address);
    if (ioctl(socket, command, &request) != 0) ThrowErrno(what);
  };
  put(SIOCSIFADDR, offer.address, "SIOCSIFADDR");
  put(SIOCSIFNETMASK, offer.mask, "SIOCSIFNETMASK");
}

std::string Dotted(std::uint32_t address) {
  // The buffer starts empty, so a failed inet_ntop yields an empty string; the address is taken in
  // network byte order.
  char text[INET_ADDRSTRLEN] = "";
  in_addr in{};
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

std::vector<std::uint8_t> EncodeDiscoveryReply(DiscoveryReplyKind kind, const ProductInfoRecord& productInfo) {
  // The header is the tag, the tag mark, a zero, the reply kind and a zero; each case then decides
  // what follows it.
  std::vector<std::uint8_t> reply(rxwire::kLanTag.begin(), rxwire::kLanTag.end());
  reply.insert(reply.end(), {rxwire::kLanTagMark, 0, rxwire::kDiscoveryReply, 0});
  switch (kind) {
    case DiscoveryReplyKind::kShort:
      break;
    case DiscoveryReplyKind::kWrongKind:
      // This reply has the same length and body as the full one; only the kind byte says request.
      reply[rxwire::kLanMessageKindOffset] = rxwire::kDiscoveryRequest;
      reply.insert(reply.end(), productInfo.begin(), productInfo.end());
      break;
    case DiscoveryReplyKind::kFull:
      reply.insert(reply.end(), productInfo.begin(), productInfo.end());
      break;
    case DiscoveryReplyKind::kWrongLength:
      // Only enough product information is added to make the whole reply 100 bytes long after a
      // header of one message size, so productInfo must hold at least that much.
      reply.insert(reply.end(), productInfo.begin(), productInfo.begin() + (100 - rxwire::kLanMessageSize));
      break;
  }
  return reply;
}

bool IsDiscoveryRequest(std::span<const std::uint8_t> datagram) {
  // Only a message of exact size with the tag, the mark at byte 4 and the request kind counts; Run
  // drops anything else without a reply.
  return datagram.size() == rxwire::kLanMessageSize &&
         std::equal(rxwire::kLanTag.begin(), rxwire::kLanTag.end(), datagram.begin()) &&
         datagram[4] == rxwire::kLanTagMark && datagram[rxwire::kLanMessageKindOffset] == rxwire::kDiscoveryRequest;
}

DiscoveryResponder::DiscoveryResponder(std::uint16_t port, DiscoveryReplyKind kind, bool emptyFirst,
                                       const BoardModel& board, const StopSignal& stop)
    : socket_(UdpSocket()), kind_(kind), emptyFirst_(emptyFirst), board_(board), stop_(stop) {
  // The request comes to the network's broadcast address: only a socket on
  // the wildcard address hears it.
  BindAny(socket_.get(), port);
}

void DiscoveryResponder::Run() {
  std::array<std::uint8_t, kLargestDatagram> datagram;
  // Any wait result other than ready, whether the stop signal or a failure, ends the thread.
  while (WaitFor(socket_.get(), POLLIN, stop_, NoDeadline()) == WaitResult::kReady) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t got = recvfrom(socket_.get(), datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // Failed reads and datagrams that are not requests are dropped and not counted.
    if (got < 0 || !IsDiscoveryRequest({datagram.data(), static_cast<std::size_t>(got)})) continue;
    ++requests_;
    LogVerbose("discovery request from " + Dotted(sender.sin_addr.s_addr));
    // The reply is built for each request, so a change to the board's product information shows in
    // the next reply.
    const std::vector<std::uint8_t> reply = EncodeDiscoveryReply(kind_, board_.productInfo());
    if (emptyFirst_) {
      sendto(socket_.get(), nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&sender), senderLength);
      std::this_thread::sleep_for(kEmptyDatagramLead);
    }
    sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&sender), senderLength);
  }
}

BootpPacket EncodeBootpRequest(std::uint32_t xid, const MacAddress& mac, const std::string& serverName) {
  // The packet is zero-initialised, so every field not set here stays zero.
  BootpPacket request{};
  request[b::kOp] = b::kOpRequest;
  request[b::kHtype] = b::kHtypeEthernet;
  request[b::kHlen] = b::kHlenEthernet;
  StoreBigEndian32(request, b::kXid, xid);
  // Without an address the board can only hear a broadcast answer.
  StoreBigEndian16(request, b::kFlags, b::kFlagBroadcast);
  std::copy(mac.begin(), mac.end(), request.begin() + b::kChaddr);
  // At most kSnameSize - 1 bytes of the name are copied, so the field keeps a terminating zero.
  std::copy_n(serverName.begin(), std::min(serverName.size(), b::kSnameSize - 1), request.begin() + b::kSname);
  std::copy(b::kMagicCookie.begin(), b::kMagicCookie.end(), request.begin() + b::kCookie);
  request[b::kOptions] = b::kOptionEnd;
  return request;
}

std::optional<BootpOffer> ParseBootpReply(std::span<const std::uint8_t> datagram, std::uint32_t xid,
                                          const MacAddress& mac) {
  // A datagram too short for the fixed part, one that is not a reply, or one with another
  // transaction ID or MAC is not ours; only the first six bytes of chaddr are compared.
  if (datagram.size() < b::kOptions || datagram[b::kOp] != b::kOpReply || LoadBigEndian32(datagram, b::kXid) != xid ||
      !std::equal(mac.begin(), mac.end(), datagram.begin() + b::kChaddr)) {
    return std::nullopt;
  }
  BootpOffer offer;
  std::memcpy(&offer.address, &datagram[b::kYiaddr], 4);
  offer.mask = htonl(0xFFFFFF00u);
  for (std::size_t at = b::kOptions; at < datagram.size();) {
    const std::uint8_t code = datagram[at];
    if (code == b::kOptionEnd) break;
    if (code == b::kOptionPad) {
      ++at;
      continue;
    }
    if (at + 1 >= datagram.size()) break;
    const std::size_t length = datagram[at + 1];
    if (at + 2 + length > datagram.size()) break;
    if (code == b::kOptionSubnetMask && length == 4) std::memcpy(&offer.mask, &datagram[at + 2], 4);
    at += 2 + length;
  }
  if (offer.address == 0) return std::nullopt;
  return offer;
}

BootpClient::BootpClient(BootpSettings settings, const StopSignal& stop) : settings_(std::move(settings)), stop_(stop) {}

void BootpClient::Run() {
  try {
    FileDescriptor socket = UdpSocket();
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // No address yet: the request leaves and the reply arrives only through
    // a socket tied to the interface.
    const std::string& name = settings_.interfaceName;
    if (setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0)
      ThrowErrno("SO_BINDTODEVICE");
    BindAny(socket.get(), rxwire::kBootpClientPort);
    const MacAddress mac = settings_.mac.value_or(InterfaceMac(socket.get(), name));
    // One transaction ID serves the whole run, so a reply to any retransmission still matches.
    const std::uint32_t xid = std::random_device{}();
    const BootpPacket request = EncodeBootpRequest(xid, mac, settings_.serverName);
    sockaddr_in servers{};
    servers.sin_family = AF_INET;
    servers.sin_addr.s_addr = INADDR_BROADCAST;
    servers.sin_port = htons(rxwire::kBootpServerPort);
    std::array<std::uint8_t, kLargestDatagram> datagram;
    for (;;) {
      if (settings_.emptyFirst) {
        sendto(socket.get(), nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&servers), sizeof servers);
        std::this_thread::sleep_for(kEmptyDatagramLead);
      }
      if (sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&servers),
                 sizeof servers) == static_cast<ssize_t>(request.size())) {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      // The deadline is fixed for each round, so unrelated datagrams do not push the next
      // retransmission back.
      const Deadline retransmit = DeadlineIn(kBootpRetransmitInterval);
      for (;;) {
        const WaitResult waited = WaitFor(socket.get(), POLLIN, stop_, retransmit);
        // On the stop signal Run returns with no failure recorded, so Describe goes on reporting
        // waiting.
        if (waited == WaitResult::kStopped) return;
        // A timeout, or any other result but stop, goes back and sends the request again.
        if (waited != WaitResult::kReady) break;
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = recvfrom(socket.get(), datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) continue;
        const auto offer = ParseBootpReply({datagram.data(), static_cast<std::size_t>(got)}, xid, mac);
        if (!offer) continue;  // another client's answer, or the DHCP traffic of the network
        SetInterfaceAddress(socket.get(), name, *offer);
        Log("BOOTP: took " + Dotted(offer->address) + "/" + Dotted(offer->mask) + " on " + name);
        std::lock_guard lock(mutex_);
        bound_ = offer;
        server_ = sender.sin_addr.s_addr;
        return;
      }
    }
  } catch (const std::system_error& error) {
    // Any system_error ends the client, whether it comes from socket setup or from setting the
    // address; Describe then reports failed.
    Log(std::string("BOOTP: ") + error.what());
    std::lock_guard lock(mutex_);
    failure_ = error.what();
  }
}

std::string BootpClient::Describe() const {
  std::lock_guard lock(mutex_);
  const std::string count = " requests=" + std::to_string(requests_);
  // Bound takes precedence over failed, and failed over waiting; the failure text itself is not
  // shown.
  if (bound_) {
    return "state=bound address=" + Dotted(bound_->address) + " mask=" + Dotted(bound_->mask) +
           " server=" + Dotted(server_) + count;
  }
  if (!failure_.empty()) return "state=failed" + count;
  return "state=waiting" + count;
}

}  // namespace rxsim
