// The datagram socket the DHCP client and the BOOTP server talk through:
// UDP in the library, a script in a unit test, so that their reactions to
// each datagram can be tried without a network.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <span>

#include "netsvc/wire.h"
#include "platform/socket_fd.h"

namespace kdrx::netsvc {

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;

  // Sends `data` to `to` with `source` as the datagram's source address, or
  // with the kernel's choice when `source` is 0: the bytes sent, or -1 with
  // errno set.
  virtual ssize_t Send(std::span<const std::uint8_t> data, const sockaddr_in& to, Ipv4 source) = 0;
  // Waits at most `timeoutMs` for a datagram: true when one may be waiting.
  virtual bool Wait(std::uint32_t timeoutMs) = 0;
  // The size of the next waiting datagram (0 without one, or for an empty
  // one) in `count`; false with errno set when it cannot be asked.
  virtual bool Pending(int& count) = 0;
  // Takes the next datagram without waiting: its whole length, of which
  // what fits is in `buffer` (the rest is lost), or -1 with errno set
  // (EAGAIN: none waiting). `from`, unless null, receives the sender.
  virtual ssize_t Receive(std::span<std::uint8_t> buffer, sockaddr_in* from) = 0;
  // What a wait over several sockets polls; -1 when there is nothing to
  // poll (the socket already holds all it will receive).
  virtual int Descriptor() const = 0;
};

// A UDP socket, owned.
class UdpSocket final : public DatagramSocket {
 public:
  explicit UdpSocket(platform::SocketFd socket) : socket_(std::move(socket)) {}

  ssize_t Send(std::span<const std::uint8_t> data, const sockaddr_in& to, Ipv4 source) override;
  bool Wait(std::uint32_t timeoutMs) override;
  bool Pending(int& count) override;
  ssize_t Receive(std::span<std::uint8_t> buffer, sockaddr_in* from) override;
  int Descriptor() const override { return socket_.get(); }

 private:
  platform::SocketFd socket_;
};

// Sends `data` to `to` with `source` as the datagram's source address (and
// errno set on failure, as sendto). The sockets that have to hear
// broadcasts sit on the wildcard address, where the kernel would take the
// interface's first address as the source: an address of another network
// when the interface carries several.
ssize_t SendFrom(int socket, std::span<const std::uint8_t> data, const sockaddr_in& to, Ipv4 source);

// An IPv4 socket address from an address in network byte order and a port
// in host order.
sockaddr_in SocketAddress(Ipv4 address, std::uint16_t port);

}  // namespace kdrx::netsvc
