/*
 * Wraps a UDP socket for the DHCP client and the BOOTP server. Send chooses between SendFrom,
 * which fixes the source address through an IP_PKTINFO control message on sendmsg, and a plain
 * sendto when no source is given. Receive never blocks; waiting is done by Wait through poll, and
 * Pending asks the kernel with FIONREAD.
 */
#include "netsvc/datagram.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/wait.h"

namespace kdrx::netsvc {

ssize_t SendFrom(int socket, std::span<const std::uint8_t> data, const sockaddr_in& to, Ipv4 source) {
  iovec payload{const_cast<std::uint8_t*>(data.data()), data.size()};
  // ipi_spec_dst is the source of the route lookup and of the datagram;
  // interface index 0 leaves the device to the socket's own binding.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = source;
  // memcpy is used because CMSG_DATA need not be aligned for in_pktinfo.
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  return sendmsg(socket, &message, 0);
}

sockaddr_in SocketAddress(Ipv4 address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  return to;
}

ssize_t UdpSocket::Send(std::span<const std::uint8_t> data, const sockaddr_in& to, Ipv4 source) {
  // A source of 0 means the kernel picks the address, so no control message is built.
  if (source != 0) return SendFrom(socket_.get(), data, to, source);
  return sendto(socket_.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool UdpSocket::Wait(std::uint32_t timeoutMs) {
  return platform::WaitReady(socket_.get(), POLLIN, timeoutMs) == platform::WaitResult::kReady;
}

bool UdpSocket::Pending(int& count) {
  count = 0;
  return ioctl(socket_.get(), FIONREAD, &count) == 0;
}

ssize_t UdpSocket::Receive(std::span<std::uint8_t> buffer, sockaddr_in* from) {
  socklen_t length = sizeof(sockaddr_in);
  // With MSG_TRUNC, recvfrom returns the datagram's full length even when only part of it fit, so
  // a result larger than the buffer marks a datagram that was cut.
  return recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                  reinterpret_cast<sockaddr*>(from), from ? &length : nullptr);
}

}  // namespace kdrx::netsvc
