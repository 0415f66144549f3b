#include "netsvc/datagram.h"

#include <sys/socket.h>

#include <cstring>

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
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  return sendmsg(socket, &message, 0);
}

}  // namespace kdrx::netsvc
