// The byte layouts of the network services, PC side: the discovery request
// and reply, the BOOTP request a board in its boot firmware sends and the
// reply the PC turns it into, the DHCP messages the PC sends on a board's
// behalf and the replies it reads. Pure functions over byte spans: no
// sockets, no library state. A parser looks only at the bytes it is given;
// whatever lies beyond them counts as absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/command_codes.h"

namespace kdrx::netsvc {

// IPv4 addresses and masks are kept in network byte order (as in_addr's
// s_addr), so they go to and come from the wire byte for byte.
using Ipv4 = std::uint32_t;
using MacAddress = std::array<std::uint8_t, 6>;

Ipv4 LoadIpv4(const std::uint8_t* bytes);
void StoreIpv4(std::uint8_t* bytes, Ipv4 address);
// Dotted text of an address in network byte order.
std::string DottedText(Ipv4 address);
// Strict dotted-decimal text to an address; nullopt for anything else.
std::optional<Ipv4> ParseDotted(std::string_view text);

// ---- Discovery ---------------------------------------------------------

using DiscoveryRequest = std::array<std::uint8_t, rxwire::kLanMessageSize>;
DiscoveryRequest EncodeDiscoveryRequest();

enum class DiscoveryReplyCheck { kAccepted, kWrongSize, kWrongId };
// A reply is 8 or 136 bytes, tagged "KDLA" 0x4E, with kind 2.
DiscoveryReplyCheck CheckDiscoveryReply(std::span<const std::uint8_t> datagram);

struct DiscoveredProduct {
  std::array<std::uint8_t, 16> productType{};
  std::uint32_t deviceNumber = 0;  // host order
};
// The product information of an accepted reply; all zero for an 8-byte one.
DiscoveredProduct ProductOfReply(std::span<const std::uint8_t> reply);

// ---- BOOTP server --------------------------------------------------------

using BootpMessage = std::array<std::uint8_t, rxwire::bootp::kBootpMessageSize>;

enum class BootpRequestKind {
  kNotRequest,   // not a BOOTREQUEST, or shorter than the fixed fields
  kOtherServer,  // a BOOTREQUEST naming another server
  kForUs,        // a BOOTREQUEST naming "Brindlemar_Bootp"
};
struct BootpRequestCheck {
  BootpRequestKind kind = BootpRequestKind::kNotRequest;
  std::string serverName;  // the sname field up to its first NUL
  MacAddress clientMac{};  // the first 6 bytes of chaddr
};
BootpRequestCheck CheckBootpRequest(std::span<const std::uint8_t> datagram);

// The request turned into the reply: op 2, yiaddr, the options OFFER and
// subnet mask and the end mark from offset 240; every other byte as
// received, zero beyond the received bytes.
BootpMessage MakeBootpReply(std::span<const std::uint8_t> request, Ipv4 address, Ipv4 mask);

// ---- DHCP client ---------------------------------------------------------

using DhcpMessage = std::array<std::uint8_t, rxwire::bootp::kDhcpMessageSize>;

DhcpMessage EncodeDhcpDiscover(std::uint32_t xid, const MacAddress& mac);
// The DISCOVER becomes the REQUEST for an offer: message type 3, then the
// server identifier and the requested address after the parameter list.
void TurnDiscoverIntoRequest(DhcpMessage& message, Ipv4 server, Ipv4 offeredAddress);
DhcpMessage EncodeDhcpRelease(std::uint32_t xid, const MacAddress& mac, Ipv4 leasedAddress, Ipv4 server);

struct DhcpReply {
  std::uint8_t op = 0;
  std::uint32_t xid = 0;
  Ipv4 yourAddress = 0;
  std::optional<std::uint8_t> messageType;  // option 53, the last one seen
  std::optional<Ipv4> subnetMask;           // option 1
  std::optional<Ipv4> serverIdentifier;     // option 54
};
// nullopt when the datagram is too short to hold the fixed fields and the
// cookie. Options are read from offset 240 (the cookie is not examined):
// 255 ends the list, 0 is a pad byte, any other code has a length byte (0
// ends the list) and that many value bytes; an option that would run past
// the datagram ends the list.
std::optional<DhcpReply> ParseDhcpReply(std::span<const std::uint8_t> datagram);

// The transaction ID as drawn from three numbers of the run time's
// generator: ((r1 + r2) << 16) | r3.
std::uint32_t MakeTransactionId(int r1, int r2, int r3);

// ---- Address text of a user-boot open --------------------------------------

enum class FlashAddressError { kNone, kAddress, kMask };
struct FlashAddress {
  FlashAddressError error = FlashAddressError::kNone;
  Ipv4 address = 0;
  Ipv4 mask = 0;
};
// "a.b.c.d" (mask 255.255.255.0), "a.b.c.d/n" (n of one or two digits; 0
// or not a number: 255.255.255.0) or "a.b.c.d/m.m.m.m" (a mask part of three
// or more characters). Each part is at most 15 characters. A mask of
// 255.255.255.255 is refused.
FlashAddress ParseFlashAddress(std::string_view text);

}  // namespace kdrx::netsvc
