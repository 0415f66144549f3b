// How a board shows itself on the LAN before any command connection: it
// answers the PC's discovery broadcast, and a board that starts in its boot
// firmware without an address asks for one with a BOOTP request, takes the
// address the reply gives it on its interface and serves there.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "board_model.h"
#include "net.h"

namespace rxsim {

// What the board sends back for a discovery request: the full reply with
// the product information, the short 8-byte one, or, to test the PC's
// checks, a reply of a wrong length (100 bytes) or of the wrong kind.
enum class DiscoveryReplyKind { kFull, kShort, kWrongLength, kWrongKind };

std::vector<std::uint8_t> EncodeDiscoveryReply(DiscoveryReplyKind kind, const ProductInfoRecord& productInfo);
// True for an 8-byte "KDLA" 0x4E request (kind 1).
bool IsDiscoveryRequest(std::span<const std::uint8_t> datagram);

// With emptyFirst a board sends an empty datagram this long before each
// discovery reply and each BOOTP request, to the same place: a UDP message
// of length 0 is legal, and the PC has to take it off its queue to see
// what follows.
inline constexpr std::chrono::milliseconds kEmptyDatagramLead{50};

class DiscoveryResponder {
 public:
  // Listens on UDP `port` of every interface; throws std::system_error.
  DiscoveryResponder(std::uint16_t port, DiscoveryReplyKind kind, bool emptyFirst, const BoardModel& board,
                     const StopSignal& stop);
  void Run();  // the responder's thread, until the stop signal

  unsigned requests() const { return requests_; }

 private:
  FileDescriptor socket_;
  DiscoveryReplyKind kind_;
  bool emptyFirst_;
  const BoardModel& board_;
  const StopSignal& stop_;
  std::atomic<unsigned> requests_{0};
};

using MacAddress = std::array<std::uint8_t, 6>;
inline constexpr std::size_t kBootpSize = 300;
using BootpPacket = std::array<std::uint8_t, kBootpSize>;

BootpPacket EncodeBootpRequest(std::uint32_t xid, const MacAddress& mac, const std::string& serverName);
struct BootpOffer {
  std::uint32_t address = 0;  // network byte order
  std::uint32_t mask = 0;     // network byte order; 255.255.255.0 without option 1
};
// The reply to our request (op 2, our xid and MAC), or nullopt. Reads only
// the bytes given.
std::optional<BootpOffer> ParseBootpReply(std::span<const std::uint8_t> datagram, std::uint32_t xid,
                                          const MacAddress& mac);

struct BootpSettings {
  std::string interfaceName;
  std::optional<MacAddress> mac;  // default: the interface's own
  std::string serverName;
  bool emptyFirst = false;  // an empty datagram before each request
};

class BootpClient {
 public:
  BootpClient(BootpSettings settings, const StopSignal& stop);
  // Sends the request every half second until a reply names an address,
  // then puts the address on the interface.
  void Run();
  // "state=waiting requests=N" or "state=bound address=A mask=M server=S
  // requests=N", S being the source address of the reply taken.
  std::string Describe() const;

 private:
  BootpSettings settings_;
  const StopSignal& stop_;
  mutable std::mutex mutex_;
  unsigned requests_ = 0;
  std::optional<BootpOffer> bound_;
  std::uint32_t server_ = 0;  // network byte order
  std::string failure_;
};

}  // namespace rxsim
