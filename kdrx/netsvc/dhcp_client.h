// The DHCP client that obtains an address for a board in its boot firmware
// in the board's name (its MAC as hardware address and client identifier),
// and gives it back when the board is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/device_table.h"
#include "kdrx/kdrx.h"
#include "netsvc/datagram.h"
#include "netsvc/wire.h"

namespace kdrx::netsvc {

inline constexpr std::uint32_t kDhcpExchangeTimeoutMs = 5000;

using TransactionIdSource = std::function<std::uint32_t()>;
// Three draws of the run time's generator, as every transaction ID is made.
std::uint32_t DrawTransactionId();

// The exchange DISCOVER, OFFER, REQUEST, ACK (a NAK starts over with a new
// DISCOVER) as a state machine over received datagrams. It fills the lease:
// on an offer the address, server and mask (255.255.255.0 unless the offer
// has option 1).
class DhcpExchange {
 public:
  enum class State { kAwaitingOffer, kAwaitingAck, kBound, kFailed };
  enum class Event {
    kNotAReply,       // op is not 2 (or too short to be a message)
    kOtherXid,        // not our transaction
    kUnusableOffer,   // first answer with our xid is no offer or has no server: failed
    kOffered,         // outgoing() is the REQUEST to send
    kNak,             // outgoing() is a new DISCOVER to send
    kAcknowledged,    // bound
    kOtherAnswer,     // our xid, but no ACK or NAK: keep waiting
  };

  DhcpExchange(DhcpLease& lease, TransactionIdSource newXid);

  // Builds the first DISCOVER (outgoing()).
  void Start();
  Event OnDatagram(std::span<const std::uint8_t> datagram);

  State state() const { return state_; }
  const DhcpMessage& outgoing() const { return outgoing_; }

 private:
  void MakeDiscover();

  DhcpLease& lease_;
  TransactionIdSource newXid_;
  std::uint32_t xid_ = 0;
  DhcpMessage outgoing_{};
  State state_ = State::kAwaitingOffer;
};

// One exchange over `socket`, the client socket on the device of `local`
// (the source of every message): DISCOVER, OFFER, REQUEST, ACK with the
// logging of GetDhcpAddress, every wait ending `timeoutMs` after the start.
KD_STATUS RunDhcpExchange(DatagramSocket& socket, Ipv4 local, DhcpLease& lease, const TransactionIdSource& newXid,
                          std::uint32_t timeoutMs = kDhcpExchangeTimeoutMs);

// On entry lease.deviceAddress holds the local address on which the
// board's request arrived and lease.macAddress the board's MAC; on success
// the lease holds the board's address, the server and the mask.
KD_STATUS GetDhcpAddress(DhcpLease& lease, const TransactionIdSource& newXid = DrawTransactionId);
// Sends the DHCPRELEASE for the lease; no answer is awaited.
KD_STATUS ReleaseDhcpAddress(const DhcpLease& lease, const TransactionIdSource& newXid = DrawTransactionId);

}  // namespace kdrx::netsvc
