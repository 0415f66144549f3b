// The reply side of a discovery round as a state machine over the clock
// values it is given: which replies fill the LAN device access list, when
// the list is full and when the listening window closes. The sockets stay
// with the caller, so the rules can be checked with exact times.
#pragma once

#include <cstdint>
#include <span>

#include "netsvc/discovery.h"
#include "netsvc/wire.h"

namespace kdrx::netsvc {

// The round listens at least this long after its start...
inline constexpr std::uint32_t kDiscoveryWindowMs = 1000;
// ...and a reply that arrives when the window is already over moves the
// start this much later, so a board that answers late is not the last one
// heard when more are still on their way.
inline constexpr std::uint32_t kDiscoveryLateReplyExtensionMs = 300;
// Largest datagram read; longer ones arrive cut and are dropped by size.
inline constexpr std::size_t kDiscoveryReceiveSize = 152;

class DiscoveryCollector {
 public:
  enum class State { kCollecting, kListFull, kWindowClosed };
  enum class Verdict { kWrongSize, kWrongId, kRecorded };

  // Starts with an empty list.
  DiscoveryCollector(LanDeviceList& list, std::uint32_t startMs);

  // One datagram from `sender` received at nowMs.
  Verdict OnDatagram(std::span<const std::uint8_t> datagram, Ipv4 sender, std::uint32_t nowMs);
  // Called after each pass over the sockets.
  void OnPassEnd(std::uint32_t nowMs);

  State state() const { return state_; }
  std::size_t count() const { return count_; }
  // Milliseconds the window still has at nowMs.
  std::uint32_t RemainingMs(std::uint32_t nowMs) const;

 private:
  LanDeviceList& list_;
  std::uint32_t start_;
  std::size_t count_ = 0;
  State state_ = State::kCollecting;
};

}  // namespace kdrx::netsvc
