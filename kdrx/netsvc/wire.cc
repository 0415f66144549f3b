/*
 * Builds and reads the byte layouts of the board's LAN protocol: the discovery request and its
 * replies, the BOOTP reply that hands a board its address, the DHCP discover, request and release
 * sent on its behalf and the replies that come back. It also parses the text form of a target
 * address. Addresses stay in network byte order throughout, copied byte for byte, while
 * transaction ids and other numbers go through big-endian helpers. Options are written at fixed
 * offsets from 240, right after the magic cookie, so each encoder's offsets depend on the lengths
 * written before them.
 */
#include "netsvc/wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace kdrx::netsvc {
namespace b = rxwire::bootp;

namespace {

// The length of the longest dotted quad, 255.255.255.255.
constexpr std::size_t kMaxAddressPartLength = 15;
// Mask text shorter than this is read as a prefix length, such as 24.
constexpr std::size_t kShortestDottedMask = 3;
constexpr Ipv4 kAllOnes = 0xFFFFFFFF;

// A message carries the tag at its start, followed by the mark byte; anything shorter than a bare
// LAN message fails.
bool HasLanTag(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= rxwire::kLanMessageSize &&
         std::equal(rxwire::kLanTag.begin(), rxwire::kLanTag.end(), bytes.begin()) &&
         bytes[rxwire::kLanTag.size()] == rxwire::kLanTagMark;
}

// Writes code, length and value with no bounds check, so the caller's offset must leave room for 2
// plus the value size in bytes.
void PutOption(std::uint8_t* at, std::uint8_t code, std::initializer_list<std::uint8_t> value) {
  at[0] = code;
  at[1] = static_cast<std::uint8_t>(value.size());
  std::copy(value.begin(), value.end(), at + 2);
}

void PutAddressOption(std::uint8_t* at, std::uint8_t code, Ipv4 address) {
  at[0] = code;
  at[1] = 4;
  StoreIpv4(at + 2, address);
}

// op, htype, hlen, xid, flags, chaddr, cookie: what every message we send
// shares.
DhcpMessage MessageFrame(std::uint32_t xid, std::uint16_t flags, const MacAddress& mac) {
  // Zero-initialized, so every field not set here, the address fields among them, goes out as 0.
  DhcpMessage m{};
  m[b::kOp] = b::kOpRequest;
  m[b::kHtype] = b::kHtypeEthernet;
  m[b::kHlen] = b::kHlenEthernet;
  platform::StoreBe32(&m[b::kXid], xid);
  platform::StoreBe16(&m[b::kFlags], flags);
  std::copy(mac.begin(), mac.end(), &m[b::kChaddr]);
  std::copy(b::kMagicCookie.begin(), b::kMagicCookie.end(), &m[b::kCookie]);
  return m;
}

// 61: hardware type 1 and the MAC, so the lease belongs to the board.
void PutClientIdentifier(std::uint8_t* at, const MacAddress& mac) {
  // Nine bytes: code, length 7, hardware type and the six MAC bytes.
  PutOption(at, b::kOptionClientIdentifier, {b::kHtypeEthernet, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
}

Ipv4 PrefixMask(unsigned bits) {
  if (bits >= 32) return kAllOnes;
  // The shift is done in 64 bits. Bits 24 gives ~0 << 8, whose low 32 bits are 0xFFFFFF00, and
  // htonl then puts that in network order. Bits 0 shifts by 32, which is defined here, and gives
  // 0.
  return htonl(static_cast<std::uint32_t>(~0ull << (32 - bits)));
}

std::optional<unsigned> DecimalNumber(std::string_view text) {
  // Empty text, or any non-digit, gives no number.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

Ipv4 LoadIpv4(const std::uint8_t* bytes) {
  Ipv4 address;
  // memcpy keeps the bytes in wire order and needs no alignment.
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

void StoreIpv4(std::uint8_t* bytes, Ipv4 address) { std::memcpy(bytes, &address, sizeof address); }

std::string DottedText(Ipv4 address) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr in{};
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::optional<Ipv4> ParseDotted(std::string_view text) {
  // Longer text cannot be a dotted quad and is refused before the copy.
  if (text.size() > kMaxAddressPartLength) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr in{};
  if (inet_pton(AF_INET, copy.c_str(), &in) != 1) return std::nullopt;
  return in.s_addr;
}

// ---- Discovery ---------------------------------------------------------

DiscoveryRequest EncodeDiscoveryRequest() {
  DiscoveryRequest request{};
  std::copy(rxwire::kLanTag.begin(), rxwire::kLanTag.end(), request.begin());
  request[4] = rxwire::kLanTagMark;
  request[rxwire::kLanMessageKindOffset] = rxwire::kDiscoveryRequest;
  return request;
}

DiscoveryReplyCheck CheckDiscoveryReply(std::span<const std::uint8_t> datagram) {
  // Two sizes pass: a bare LAN message, and a full reply that carries the product record.
  if (datagram.size() != rxwire::kLanMessageSize && datagram.size() != rxwire::kDiscoveryReplySize) {
    return DiscoveryReplyCheck::kWrongSize;
  }
  if (!HasLanTag(datagram) || datagram[rxwire::kLanMessageKindOffset] != rxwire::kDiscoveryReply) {
    return DiscoveryReplyCheck::kWrongId;
  }
  return DiscoveryReplyCheck::kAccepted;
}

DiscoveredProduct ProductOfReply(std::span<const std::uint8_t> reply) {
  // Reply offsets: the record starts at 8, its product type at 16 and its
  // device number at 32 within it.
  constexpr std::size_t kProductType = rxwire::kLanMessageSize + 16;
  constexpr std::size_t kDeviceNumber = rxwire::kLanMessageSize + 32;
  DiscoveredProduct product;
  // A bare LAN message yields the default product.
  if (reply.size() < rxwire::kDiscoveryReplySize) return product;
  std::copy_n(reply.begin() + kProductType, product.productType.size(), product.productType.begin());
  product.deviceNumber = platform::LoadBe32(&reply[kDeviceNumber]);
  return product;
}

// ---- BOOTP server --------------------------------------------------------

BootpRequestCheck CheckBootpRequest(std::span<const std::uint8_t> datagram) {
  BootpRequestCheck check;
  // Input that is too short or is not a request leaves the default kind, kNotRequest.
  if (datagram.size() < b::kFixedSize || datagram[b::kOp] != b::kOpRequest) return check;
  const auto* name = reinterpret_cast<const char*>(&datagram[b::kSname]);
  // The server name is read up to its terminator or the end of the field, whichever comes first.
  check.serverName.assign(name, strnlen(name, b::kSnameSize));
  std::copy_n(&datagram[b::kChaddr], check.clientMac.size(), check.clientMac.begin());
  check.kind = check.serverName == rxwire::kBootpServerName ? BootpRequestKind::kForUs : BootpRequestKind::kOtherServer;
  return check;
}

BootpMessage MakeBootpReply(std::span<const std::uint8_t> request, Ipv4 address, Ipv4 mask) {
  BootpMessage reply{};
  // The reply starts as a copy of the request, so xid, flags and chaddr are echoed back.
  std::copy_n(request.begin(), std::min(request.size(), reply.size()), reply.begin());
  reply[b::kOp] = b::kOpReply;
  StoreIpv4(&reply[b::kYiaddr], address);
  // Options: message type at 240-242, subnet mask at 243-248, end mark at 249.
  PutOption(&reply[240], b::kOptionMessageType, {b::kDhcpOffer});
  PutAddressOption(&reply[243], b::kOptionSubnetMask, mask);
  reply[249] = b::kOptionEnd;
  return reply;
}

// ---- DHCP client ---------------------------------------------------------

DhcpMessage EncodeDhcpDiscover(std::uint32_t xid, const MacAddress& mac) {
  DhcpMessage m = MessageFrame(xid, b::kFlagBroadcast, mac);
  // Layout: message type at 240-242, client identifier at 243-251, parameter request list at
  // 252-254, end mark at 255.
  PutOption(&m[240], b::kOptionMessageType, {b::kDhcpDiscover});
  PutClientIdentifier(&m[243], mac);
  PutOption(&m[252], b::kOptionParameterRequestList, {b::kOptionSubnetMask});
  m[255] = b::kOptionEnd;
  return m;
}

void TurnDiscoverIntoRequest(DhcpMessage& message, Ipv4 server, Ipv4 offeredAddress) {
  // Byte 242 is the value of the message type. The end mark at 255 is overwritten by the server
  // identifier (255-260), the requested address follows at 261-266, and the new end mark goes to
  // 267. These offsets assume the layout written by EncodeDhcpDiscover.
  message[242] = b::kDhcpRequest;
  PutAddressOption(&message[255], b::kOptionServerIdentifier, server);
  PutAddressOption(&message[261], b::kOptionRequestedAddress, offeredAddress);
  message[267] = b::kOptionEnd;
}

DhcpMessage EncodeDhcpRelease(std::uint32_t xid, const MacAddress& mac, Ipv4 leasedAddress, Ipv4 server) {
  DhcpMessage m = MessageFrame(xid, 0, mac);
  // ciaddr carries the address being given back; the flags are 0, not broadcast.
  StoreIpv4(&m[b::kCiaddr], leasedAddress);
  PutOption(&m[240], b::kOptionMessageType, {b::kDhcpRelease});
  PutClientIdentifier(&m[243], mac);
  PutAddressOption(&m[252], b::kOptionServerIdentifier, server);
  // Options: message type at 240-242, client identifier at 243-251, server identifier at 252-257,
  // end mark at 258.
  m[258] = b::kOptionEnd;
  return m;
}

std::optional<DhcpReply> ParseDhcpReply(std::span<const std::uint8_t> datagram) {
  // Anything shorter than the start of the options is not a reply.
  if (datagram.size() < b::kOptions) return std::nullopt;
  DhcpReply reply;
  reply.op = datagram[b::kOp];
  reply.xid = platform::LoadBe32(&datagram[b::kXid]);
  reply.yourAddress = LoadIpv4(&datagram[b::kYiaddr]);
  std::size_t at = b::kOptions;
  // Options are walked as code, length, value. A pad is one byte long. The end mark, a cut-off
  // option or a zero-length option stops the walk, and what was read so far is kept.
  while (at < datagram.size()) {
    const std::uint8_t code = datagram[at];
    if (code == b::kOptionEnd) break;
    if (code == b::kOptionPad) {
      ++at;
      continue;
    }
    if (at + 1 >= datagram.size()) break;
    const std::size_t length = datagram[at + 1];
    const std::size_t value = at + 2;
    if (length == 0 || value + length > datagram.size()) break;
    if (code == b::kOptionMessageType) {
      reply.messageType = datagram[value];
    } else if (length >= 4 && code == b::kOptionSubnetMask) {
      reply.subnetMask = LoadIpv4(&datagram[value]);
    } else if (length >= 4 && code == b::kOptionServerIdentifier) {
      reply.serverIdentifier = LoadIpv4(&datagram[value]);
    }
    at = value + length;
  }
  return reply;
}

std::uint32_t MakeTransactionId(int r1, int r2, int r3) {
  // r1 + r2 fills the upper 16 bits, and r3 is ORed in below them.
  return (static_cast<std::uint32_t>(r1 + r2) << 16) | static_cast<std::uint32_t>(r3);
}

// ---- Address text of a user-boot open --------------------------------------

FlashAddress ParseFlashAddress(std::string_view text) {
  FlashAddress result;
  // With no slash the whole text is the address, and the mask is the default 255.255.255.0.
  const std::size_t slash = text.find('/');
  const std::string_view addressPart = text.substr(0, slash);
  std::string_view maskPart = "255.255.255.0";
  std::optional<Ipv4> prefixMask;
  if (slash != std::string_view::npos) {
    maskPart = text.substr(slash + 1);
    if (maskPart.size() < kShortestDottedMask) {
      // A prefix that is empty, not a number or 0 falls back to /24: "/" and "/0" both give
      // 255.255.255.0.
      const unsigned bits = DecimalNumber(maskPart).value_or(0);
      prefixMask = bits == 0 ? htonl(0xFFFFFF00u) : PrefixMask(bits);
    }
  }
  const std::optional<Ipv4> address = ParseDotted(addressPart);
  if (!address || *address == kAllOnes) {
    result.error = FlashAddressError::kAddress;
    return result;
  }
  // A prefix of 32 or more yields all ones here and is refused below.
  const std::optional<Ipv4> mask = prefixMask ? prefixMask : ParseDotted(maskPart);
  // All ones is the conversion's failure value as well as the /32 mask: the
  // board would be alone on its network, so both are refused.
  if (!mask || *mask == kAllOnes) {
    result.error = FlashAddressError::kMask;
    return result;
  }
  result.address = *address;
  result.mask = *mask;
  return result;
}

}  // namespace kdrx::netsvc
