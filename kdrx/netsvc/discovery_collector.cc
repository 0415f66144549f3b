/*
 * Fills the caller's LAN device list in arrival order with the replies that pass the wire check,
 * and decides when the round ends. OnDatagram records a reply and marks the list full at its last
 * slot. OnPassEnd, called between passes over the sockets, closes the window. RemainingMs gives
 * the wait that is left. All times are differences of unsigned ticks, so a wrap of the counter
 * does not disturb them.
 */
#include "netsvc/discovery_collector.h"

#include <cstring>

namespace kdrx::netsvc {

DiscoveryCollector::DiscoveryCollector(LanDeviceList& list, std::uint32_t startMs) : list_(list), start_(startMs) {
  list_ = LanDeviceList{};
}

DiscoveryCollector::Verdict DiscoveryCollector::OnDatagram(std::span<const std::uint8_t> datagram, Ipv4 sender,
                                                           std::uint32_t nowMs) {
  switch (CheckDiscoveryReply(datagram)) {
    case DiscoveryReplyCheck::kWrongSize:
      return Verdict::kWrongSize;
    case DiscoveryReplyCheck::kWrongId:
      return Verdict::kWrongId;
    case DiscoveryReplyCheck::kAccepted:
      break;
  }
  LanDeviceListEntry& entry = list_[count_];
  const std::string address = DottedText(sender);
  std::strncpy(entry.address, address.c_str(), sizeof entry.address - 1);
  const DiscoveredProduct product = ProductOfReply(datagram);
  entry.productType = product.productType;
  entry.deviceNumber = product.deviceNumber;
  entry.valid = true;
  if (++count_ == list_.size()) {
    state_ = State::kListFull;
  } else if (nowMs - start_ >= kDiscoveryWindowMs) {
    start_ += kDiscoveryLateReplyExtensionMs;
  }
  return Verdict::kRecorded;
}

void DiscoveryCollector::OnPassEnd(std::uint32_t nowMs) {
  if (state_ == State::kCollecting && nowMs - start_ >= kDiscoveryWindowMs) state_ = State::kWindowClosed;
}

std::uint32_t DiscoveryCollector::RemainingMs(std::uint32_t nowMs) const {
  const std::uint32_t elapsed = nowMs - start_;
  return elapsed >= kDiscoveryWindowMs ? 0 : kDiscoveryWindowMs - elapsed;
}

}  // namespace kdrx::netsvc
