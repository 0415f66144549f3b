// The byte layouts of discovery, BOOTP and DHCP, the parsers on cut and
// hostile input, and the discovery window with exact clock values.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

#include "library_fixture.h"
#include "netsvc/dhcp_client.h"
#include "netsvc/discovery_collector.h"
#include "netsvc/wire.h"

namespace kdrx::netsvc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The MAC the helpers below write at chaddr (offset 28), and which the encoders and the request
// check must carry through unchanged.
const MacAddress kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Dereferences the parse result unchecked, so only well-formed dotted text may be passed.
Ipv4 Address(const char* dotted) { return *ParseDotted(dotted); }

// Copies count bytes from offset from with no bounds check: from + count must stay within the
// message, 548 bytes in the cases below.
Bytes Slice(const DhcpMessage& m, std::size_t from, std::size_t count) {
  return Bytes(m.begin() + from, m.begin() + from + count);
}

// Every message we send: the option bytes where the layout puts them, and
// nothing else after the end mark.
TEST(DhcpMessages, OptionsSitWhereTheLayoutPutsThem) {
  const Ipv4 server = Address("10.0.0.2"), offered = Address("10.0.0.100");
  const Bytes cookie = {99, 130, 83, 99};
  const Bytes clientId = {61, 7, 1, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

  // Fixed part: op 1, htype 1, hlen 6, hops 0; xid big-endian at 4; flags at 10 with only the top
  // bit set; chaddr at 28 followed by zero padding.
  DhcpMessage discover = EncodeDhcpDiscover(0xA1B2C3D4, kMac);
  EXPECT_EQ(Slice(discover, 0, 4), (Bytes{1, 1, 6, 0}));
  EXPECT_EQ(Slice(discover, 4, 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(Slice(discover, 10, 2), (Bytes{0x80, 0x00}));
  EXPECT_EQ(Slice(discover, 28, 7), (Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0}));
  EXPECT_EQ(Slice(discover, 236, 4), cookie);
  // Options start at 240: message type 53 = 1, then client identifier 61 with type 1 and the MAC,
  // then parameter request 55 asking for option 1, then the end mark 255 at byte 255.
  EXPECT_EQ(Slice(discover, 240, 3), (Bytes{53, 1, 1}));
  EXPECT_EQ(Slice(discover, 243, 9), clientId);
  EXPECT_EQ(Slice(discover, 252, 4), (Bytes{55, 1, 1, 255}));
  EXPECT_EQ(Slice(discover, 256, 548 - 256), Bytes(548 - 256, 0));

  // The request is built in place from the discover: xid and flags stay, the type byte at 242
  // becomes 3, and server identifier 54 and requested address 50 are written from 255 on, over the
  // old end mark, with the new end at 267.
  DhcpMessage request = discover;
  TurnDiscoverIntoRequest(request, server, offered);
  EXPECT_EQ(Slice(request, 240, 3), (Bytes{53, 1, 3}));
  EXPECT_EQ(Slice(request, 252, 16), (Bytes{55, 1, 1, 54, 4, 10, 0, 0, 2, 50, 4, 10, 0, 0, 100, 255}));
  EXPECT_EQ(Slice(request, 4, 4), Slice(discover, 4, 4));
  EXPECT_EQ(Slice(request, 10, 2), (Bytes{0x80, 0x00}));

  // A release has flags 0 and the leased address in ciaddr (12..15), type 7 and the same client
  // identifier, then only the server identifier, so its end mark sits at 258.
  DhcpMessage release = EncodeDhcpRelease(0x01020304, kMac, offered, server);
  EXPECT_EQ(Slice(release, 10, 6), (Bytes{0, 0, 10, 0, 0, 100}));  // flags 0, ciaddr
  EXPECT_EQ(Slice(release, 236, 4), cookie);
  EXPECT_EQ(Slice(release, 240, 3), (Bytes{53, 1, 7}));
  EXPECT_EQ(Slice(release, 243, 9), clientId);
  EXPECT_EQ(Slice(release, 252, 7), (Bytes{54, 4, 10, 0, 0, 2, 255}));
  EXPECT_EQ(Slice(release, 259, 548 - 259), Bytes(548 - 259, 0));
}

// The expected values show the layout: the first two draws summed in the high 16 bits and the
// third in the low, so 0x7FFF + 0x7FFF gives the high half 0xFFFE with no carry out.
TEST(DhcpMessages, TransactionIdFromThreeDraws) {
  EXPECT_EQ(MakeTransactionId(0x1234, 0x0001, 0x7FFF), 0x12357FFFu);
  EXPECT_EQ(MakeTransactionId(0x7FFF, 0x7FFF, 0), 0xFFFE0000u);
}

// Builds a reply's 240 fixed bytes: op 2, xid big-endian at 4..7, yiaddr at 16..19; the four bytes
// at 236 stay zero and the parses below still succeed. The given option bytes follow as they are,
// with no end mark added.
Bytes Offer(std::uint32_t xid, std::initializer_list<std::uint8_t> options) {
  Bytes m(240, 0);
  m[0] = 2;
  m[4] = static_cast<std::uint8_t>(xid >> 24);
  m[5] = static_cast<std::uint8_t>(xid >> 16);
  m[6] = static_cast<std::uint8_t>(xid >> 8);
  m[7] = static_cast<std::uint8_t>(xid);
  m[16] = 10, m[19] = 100;  // yiaddr 10.0.0.100
  for (std::uint8_t byte : options) m.push_back(byte);
  return m;
}

TEST(DhcpMessages, OptionParsing) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<std::uint8_t> type;
    std::optional<Ipv4> server;
    std::optional<Ipv4> mask;
  };
  const Ipv4 server = Address("10.0.0.2"), mask = Address("255.255.0.0");
  // Each option list runs from 240. Single pad bytes are skipped; a zero length after code 12, an
  // option reaching past the data, or a code as the last byte stop the walk keeping what was read;
  // a server identifier of length 2 is stepped over unread and type 53 after it is still found.
  const std::vector<Case> cases = {
      {"offer", Offer(1, {53, 1, 2, 54, 4, 10, 0, 0, 2, 1, 4, 255, 255, 0, 0, 255}), 2, server, mask},
      {"pads are skipped", Offer(1, {0, 0, 53, 1, 2, 0, 54, 4, 10, 0, 0, 2}), 2, server, std::nullopt},
      {"255 ends the list", Offer(1, {53, 1, 2, 255, 54, 4, 10, 0, 0, 2}), 2, std::nullopt, std::nullopt},
      {"a zero length ends the list", Offer(1, {53, 1, 2, 12, 0, 54, 4, 10, 0, 0, 2}), 2, std::nullopt, std::nullopt},
      {"an option past the end ends the list", Offer(1, {53, 1, 2, 54, 4, 10, 0}), 2, std::nullopt, std::nullopt},
      {"a code without its length byte", Offer(1, {53, 1, 2, 54}), 2, std::nullopt, std::nullopt},
      {"a short server identifier is not read", Offer(1, {54, 2, 10, 0, 53, 1, 2}), 2, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy: the sanitizer sees any read past the datagram.
    const Bytes exact = c.datagram;
    const auto reply = ParseDhcpReply(exact);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->op, 2);
    EXPECT_EQ(reply->xid, 1u);
    EXPECT_EQ(reply->yourAddress, Address("10.0.0.100"));
    EXPECT_EQ(reply->messageType, c.type);
    EXPECT_EQ(reply->serverIdentifier, c.server);
    EXPECT_EQ(reply->subnetMask, c.mask);
  }
}

TEST(DhcpMessages, EveryCutOfAReplyParsesWithinItsBytes) {
  const Bytes full = Offer(7, {53, 1, 2, 54, 4, 10, 0, 0, 2, 1, 4, 255, 255, 255, 0, 255});
  // Cuts at every length from 0 to the full 256 bytes: the reply is accepted from 240 on, where
  // the fixed part is whole, however the options are cut.
  for (std::size_t size = 0; size <= full.size(); ++size) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    const auto reply = ParseDhcpReply(cut);
    EXPECT_EQ(reply.has_value(), size >= 240) << size;
  }
}

// A request of size bytes: op 1, htype 1, hlen 6, xid at 4, the MAC at chaddr 28 and the server
// name at sname 44 with no terminator written, so the zero fill ends shorter names. The bytes at
// 236 and the end mark are written only as far as size reaches, so 236 leaves none.
Bytes BootpRequest(const std::string& serverName, std::size_t size = 300) {
  Bytes m(size, 0);
  m[0] = 1, m[1] = 1, m[2] = 6;
  m[4] = 0xDE, m[5] = 0xAD, m[6] = 0xBE, m[7] = 0xEF;
  std::copy(kMac.begin(), kMac.end(), m.begin() + 28);
  std::copy(serverName.begin(), serverName.end(), m.begin() + 44);
  const Bytes options = {99, 130, 83, 99, 255};
  for (std::size_t i = 0; i < options.size() && 236 + i < size; ++i) m[236 + i] = options[i];
  return m;
}

TEST(BootpServer, RequestChecks) {
  struct Case {
    const char* name;
    Bytes datagram;
    BootpRequestKind kind;
  };
  // The same request made a reply by its op byte alone.
  Bytes reply = BootpRequest("Brindlemar_Bootp");
  reply[0] = 2;
  // 64 characters fill all of sname (44..107), leaving no zero to end the name.
  Bytes unterminated = BootpRequest(std::string(64, 'x'));
  // 236 bytes, the fixed part alone, still make a request and 235 do not; a name that matches only
  // as a prefix, or has no terminator inside the field, counts as another server's.
  const std::vector<Case> cases = {
      {"for us", BootpRequest("Brindlemar_Bootp"), BootpRequestKind::kForUs},
      {"for us, without options", BootpRequest("Brindlemar_Bootp", 236), BootpRequestKind::kForUs},
      {"another server", BootpRequest("Other_Bootp"), BootpRequestKind::kOtherServer},
      {"a name that only starts alike", BootpRequest("Brindlemar_Bootp2"), BootpRequestKind::kOtherServer},
      {"a name filling the field", unterminated, BootpRequestKind::kOtherServer},
      {"no name", BootpRequest(""), BootpRequestKind::kOtherServer},
      {"a reply", reply, BootpRequestKind::kNotRequest},
      {"shorter than the fixed fields", BootpRequest("Brindlemar_Bootp", 235), BootpRequestKind::kNotRequest},
      {"empty", Bytes{}, BootpRequestKind::kNotRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BootpRequestCheck check = CheckBootpRequest(c.datagram);
    EXPECT_EQ(check.kind, c.kind);
    // For every kind but kNotRequest the check also reports chaddr.
    if (c.kind != BootpRequestKind::kNotRequest) {
      EXPECT_EQ(check.clientMac, kMac);
    }
  }
}

TEST(BootpServer, ReplyIsTheRequestWithTheAssignment) {
  const Bytes request = BootpRequest("Brindlemar_Bootp");
  // The reply is the request with op 2, yiaddr 16..19 set to the given address and, from 240,
  // message type 2, subnet mask option 1 and an end mark; the bytes at 236 come from the request.
  const BootpMessage reply = MakeBootpReply(request, Address("10.1.2.50"), Address("255.255.255.128"));
  Bytes expected = request;
  expected[0] = 2;
  expected[16] = 10, expected[17] = 1, expected[18] = 2, expected[19] = 50;
  const Bytes options = {53, 1, 2, 1, 4, 255, 255, 255, 128, 255};
  std::copy(options.begin(), options.end(), expected.begin() + 240);
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), expected);

  // A request cut short: the rest of the reply is zero.
  const BootpMessage shortReply = MakeBootpReply(BootpRequest("Brindlemar_Bootp", 240), 0, 0);
  // The 240-byte request gives a 300-byte reply whose options end at 249, so 250..299 are zero.
  EXPECT_EQ(Bytes(shortReply.begin() + 250, shortReply.end()), Bytes(50, 0));
}

TEST(DiscoveryReplies, ReplyChecks) {
  // Only sizes 8 and 136 are accepted; every other size tried, 0 included, is kWrongSize.
  Bytes reply = {'K', 'D', 'L', 'A', 0x4E, 0x55, 2, 0x66};  // bytes 5 and 7 are not looked at
  EXPECT_EQ(CheckDiscoveryReply(reply), DiscoveryReplyCheck::kAccepted);
  Bytes full = reply;
  full.resize(136, 0);
  EXPECT_EQ(CheckDiscoveryReply(full), DiscoveryReplyCheck::kAccepted);
  for (std::size_t size : {0u, 7u, 9u, 100u, 135u, 137u, 152u}) {
    Bytes other = reply;
    other.resize(size, 0);
    EXPECT_EQ(CheckDiscoveryReply(other), DiscoveryReplyCheck::kWrongSize) << size;
  }
  // Flipping the low bit of byte 0, 3, 4 or 6 makes a wrong id.
  for (std::size_t at : {0u, 3u, 4u, 6u}) {
    Bytes other = reply;
    other[at] ^= 0x01;
    EXPECT_EQ(CheckDiscoveryReply(other), DiscoveryReplyCheck::kWrongId) << at;
  }
}

TEST(DiscoveryReplies, WindowAndLateReplies) {
  LanDeviceList list;
  list[5].valid = true;  // a stale entry of an earlier round goes
  const Bytes reply = {'K', 'D', 'L', 'A', 0x4E, 0, 2, 0};
  // The window starts at 10,000 ms, and building the collector clears the stale entry.
  DiscoveryCollector collector(list, 10'000);
  EXPECT_FALSE(list[5].valid);
  // At 10,999 one millisecond of the 1000 ms window is left.
  collector.OnPassEnd(10'999);
  EXPECT_EQ(collector.state(), DiscoveryCollector::State::kCollecting);
  EXPECT_EQ(collector.RemainingMs(10'999), 1u);
  // A reply at 1000 ms or later moves the start 300 ms on.
  collector.OnDatagram(reply, Address("10.0.0.9"), 11'000);
  // After the move the window ends at 11,300: 11,299 still collects and 11,300 closes it, so the
  // close comes when the time reaches the moved end.
  collector.OnPassEnd(11'000);
  EXPECT_EQ(collector.state(), DiscoveryCollector::State::kCollecting);
  collector.OnPassEnd(11'299);
  EXPECT_EQ(collector.state(), DiscoveryCollector::State::kCollecting);
  collector.OnPassEnd(11'300);
  EXPECT_EQ(collector.state(), DiscoveryCollector::State::kWindowClosed);
  // The reply's source address is stored as dotted text in the first entry.
  EXPECT_STREQ(list[0].address, "10.0.0.9");
  EXPECT_EQ(collector.count(), 1u);
}

TEST(DiscoveryReplies, ProductInformationAndAFullList) {
  LanDeviceList list;
  // A 136-byte reply carries product type at 24..39 and the device number big-endian at 40..43.
  Bytes full = {'K', 'D', 'L', 'A', 0x4E, 0, 2, 0};
  full.resize(136, 0);
  for (std::size_t i = 0; i < 16; ++i) full[24 + i] = static_cast<std::uint8_t>(i + 1);
  full[40] = 0x01, full[41] = 0x02, full[42] = 0x03, full[43] = 0x04;
  const Bytes shortReply(full.begin(), full.begin() + 8);
  DiscoveryCollector collector(list, 0);
  collector.OnDatagram(full, Address("192.168.0.10"), 1);
  EXPECT_EQ(list[0].deviceNumber, 0x01020304u);
  EXPECT_EQ(list[0].productType[0], 1);
  EXPECT_EQ(list[0].productType[15], 16);
  collector.OnDatagram(shortReply, Address("192.168.0.11"), 2);
  // An 8-byte reply has neither field, and both stay zero.
  EXPECT_EQ(list[1].deviceNumber, 0u);
  EXPECT_EQ(list[1].productType, (std::array<std::uint8_t, 16>{}));
  // Entries 2 to 127 fill the list; with the 128th entry the state becomes kListFull.
  for (std::size_t i = 2; i < list.size(); ++i) collector.OnDatagram(shortReply, Address("192.168.0.12"), 3);
  EXPECT_EQ(collector.state(), DiscoveryCollector::State::kListFull);
  EXPECT_EQ(collector.count(), 128u);
}

TEST(DhcpRelease, NeedsAnAddressAndAServer) {
  testing::LoadedLibrary library;
  DhcpLease lease;
  // An empty lease has no device address and is refused.
  EXPECT_EQ(ReleaseDhcpAddress(lease), KD_INVALID_ARGS);
  lease.deviceAddress = Address("10.0.0.100");
  log::Enable();
  bool drawn = false;
  // With an address but no server address the call is still refused before the transaction id
  // source is called.
  EXPECT_EQ(ReleaseDhcpAddress(lease, [&] { drawn = true; return 1u; }), KD_INVALID_ARGS);
  EXPECT_FALSE(drawn);  // nothing was built, nothing sent
  EXPECT_NE(log::Text().find(u"[Error] DHCPサーバのアドレスがありません\r\n"), std::u16string::npos);
}

}  // namespace
}  // namespace kdrx::netsvc
