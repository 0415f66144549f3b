// The one-shot BOOTP server of a user-boot open: it listens on one socket
// per local interface of the target network and answers the first request
// of a board in its boot firmware with the lease's address, obtaining one
// from DHCP in the board's name when the lease has none yet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/device_table.h"
#include "kdrx/kdrx.h"
#include "netsvc/datagram.h"
#include "netsvc/local_addresses.h"

namespace kdrx::netsvc {

inline constexpr std::uint32_t kBootpListenWindowMs = 3000;

struct ServerSocket {
  std::unique_ptr<DatagramSocket> socket;
  LocalAddress local;
};

// Fills the lease's address, server and mask for the board whose MAC it
// holds, from the local address on which the request arrived.
using AddressSource = std::function<KD_STATUS(DhcpLease&)>;
KD_STATUS AddressFromDhcp(DhcpLease& lease);

class BootpServer {
 public:
  enum class Outcome { kAssigned, kWindowOver, kFailed };
  enum class Step { kNothing, kAnswered, kFailed };

  BootpServer(std::vector<ServerSocket>& sockets, DhcpLease& lease, AddressSource obtain = AddressFromDhcp)
      : sockets_(sockets), lease_(lease), obtain_(std::move(obtain)) {}

  // Polls the sockets in turn, one datagram per socket and pass, until a
  // board's request is answered or the window is over; `failure` holds the
  // status of kFailed.
  Outcome Listen(KD_STATUS& failure);
  // Takes the next datagram of `server`, if any, and answers it when it is
  // a board's request to this server.
  Step ServeOne(ServerSocket& server, KD_STATUS& failure);

 private:
  Ipv4 ReplySource(const ServerSocket& server) const;
  void WaitForDatagram(std::uint32_t start);

  std::vector<ServerSocket>& sockets_;
  DhcpLease& lease_;
  AddressSource obtain_;
};

}  // namespace kdrx::netsvc
