// The DHCP client's and the BOOTP server's reaction to each datagram, over
// a scripted socket: no network, no privileges. The end-to-end runs on
// virtual networks are in dhcp_client_test.cc and flash_open_test.cc.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/user_log.h"
#include "library_fixture.h"
#include "netsvc/bootp_server.h"
#include "netsvc/dhcp_client.h"
#include "netsvc/wire.h"
#include "platform/text.h"
#include "scripted_socket.h"

namespace kdrx::netsvc {
namespace {

using testing::ScriptedSocket;
using Bytes = ScriptedSocket::Bytes;
using Sent = ScriptedSocket::Sent;

// DHCP message type values carried in option 53, as the DHCP standard numbers them.
constexpr std::uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6;
// Short, so that a time-out costs the test little; the exchange measures it
// as it measures its 5000 ms.
constexpr std::uint32_t kTimeoutMs = 40;
const MacAddress kMac = {0x02, 0, 0, 0x78, 0, 1};

// Dereferences the parse result unchecked, so only well-formed dotted text may be passed; every
// literal here is.
Ipv4 Address(const char* dotted) { return *ParseDotted(dotted); }

std::string LogText() { return platform::Utf16ToUtf8(log::Text()); }
// Counts non-overlapping occurrences of text in the whole log; text must not be empty, since find
// of an empty text at at plus zero returns at again and the loop would never advance.
std::size_t LogCount(const std::string& text) {
  const std::string log = LogText();
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// Options start at 236 with the 4-byte magic cookie, so option 53's code sits at 240, its length
// at 241 and its value at 242.
std::uint8_t TypeOf(const Sent& message) { return message.data[242]; }  // where the client puts option 53
// The xid is bytes 4 to 7, most significant first.
std::uint32_t XidOf(const Bytes& message) {
  return static_cast<std::uint32_t>(message[4] << 24 | message[5] << 16 | message[6] << 8 | message[7]);
}

// A server's answer to a client message.
struct Answer {
  std::uint8_t type = 0;           // option 53; 0: none
  const char* address = "0.0.0.0";  // yiaddr
  bool withServerId = true;        // option 54 = 10.78.0.2
  bool withMask = true;            // option 1 = 255.255.0.0
  bool otherClient = false;        // another client's: its xid and MAC
  std::size_t size = 300;          // padded with zeros
};

// Builds a reply matching the client message: same xid and client hardware address unless
// otherClient, the answer's yiaddr, and options after the cookie, closed by the end option 255.
Bytes Reply(const Sent& to, const Answer& answer) {
  Bytes reply(answer.size, 0);
  // op 2 marks a BOOTP reply; htype 1 and hlen 6 describe a 6-byte Ethernet address.
  reply[0] = 2, reply[1] = 1, reply[2] = 6;
  std::copy(to.data.begin() + 4, to.data.begin() + 8, reply.begin() + 4);
  // The 16-byte chaddr field, bytes 28 to 43, whose first 6 bytes are the client's MAC.
  std::copy(to.data.begin() + 28, to.data.begin() + 44, reply.begin() + 28);
  // Byte 7 is the xid's last byte and byte 33 the MAC's last (28 + 5), so both stop matching this
  // client.
  if (answer.otherClient) reply[7] ^= 0xFF, reply[33] ^= 0xFF;
  StoreIpv4(&reply[16], Address(answer.address));
  Bytes options = {99, 130, 83, 99};
  if (answer.type != 0) options.insert(options.end(), {53, 1, answer.type});
  if (answer.withServerId) options.insert(options.end(), {54, 4, 10, 78, 0, 2});
  if (answer.withMask) options.insert(options.end(), {1, 4, 255, 255, 0, 0});
  options.push_back(255);
  // At most 4 + 3 + 6 + 6 + 1 = 20 option bytes are written, well inside the 64 bytes from 236 to
  // the default size of 300.
  std::copy(options.begin(), options.end(), reply.begin() + 236);
  return reply;
}

// Another client's DISCOVER, as heard on the broadcast: not a reply.
Bytes HeardRequest() {
  // xid 7 matches none of the exchange's ids, which start at 0x1000, and it is a client message
  // where the exchange expects a reply.
  const DhcpMessage discover = EncodeDhcpDiscover(7, kMac);
  return Bytes(discover.begin(), discover.end());
}

// The server's answers by the type of the client's message and its index.
using Server = std::function<std::vector<Bytes>(const Sent&, std::size_t index)>;
// Every client message gets the before datagrams first, then one reply per Answer: the DISCOVER
// list for a DISCOVER, the other list for anything else; the index is ignored.
Server Answering(std::vector<Answer> toDiscover, std::vector<Answer> toRequest, std::vector<Bytes> before = {}) {
  return [=](const Sent& message, std::size_t) {
    std::vector<Bytes> datagrams = before;
    for (const Answer& a : TypeOf(message) == kDiscover ? toDiscover : toRequest) datagrams.push_back(Reply(message, a));
    return datagrams;
  };
}

class DhcpExchangeTest : public ::testing::Test {
 protected:
  // Runs after the fixture's LoadedLibrary, whose constructor disables the log, so logging is on
  // during the exchange.
  void SetUp() override { log::Enable(); }
  KD_STATUS Run(ScriptedSocket& socket) {
    lease_.macAddress = kMac;
    // The exchange draws a transaction id from this generator for each transaction: 0x1000 first,
    // 0x1001 after a NAK restart.
    std::uint32_t nextXid = 0x1000;
    return RunDhcpExchange(socket, Address("10.78.0.1"), lease_, [&] { return nextXid++; }, kTimeoutMs);
  }
  // The option 53 value of every sent message, in the order they were sent.
  static std::vector<std::uint8_t> Types(const ScriptedSocket& socket) {
    std::vector<std::uint8_t> types;
    for (const Sent& message : socket.sent()) types.push_back(TypeOf(message));
    return types;
  }
  testing::LoadedLibrary library_;
  DhcpLease lease_;
};

TEST_F(DhcpExchangeTest, OfferAndAckBindTheLease) {
  ScriptedSocket socket(Answering({{kOffer, "10.78.0.100"}}, {{kAck, "10.78.0.100"}}));
  ASSERT_EQ(Run(socket), KD_OK) << LogText();
  EXPECT_EQ(DottedText(lease_.deviceAddress), "10.78.0.100");
  EXPECT_EQ(DottedText(lease_.serverAddress), "10.78.0.2");
  EXPECT_EQ(DottedText(lease_.subnetMask), "255.255.0.0");
  // Exactly one DISCOVER and then one REQUEST.
  ASSERT_EQ(Types(socket), (std::vector<std::uint8_t>{kDiscover, kRequest}));
  for (const Sent& message : socket.sent()) {
    EXPECT_EQ(message.data.size(), rxwire::bootp::kDhcpMessageSize);
    EXPECT_EQ(message.to.sin_addr.s_addr, INADDR_BROADCAST);
    EXPECT_EQ(ntohs(message.to.sin_port), 67);
    EXPECT_EQ(DottedText(message.source), "10.78.0.1");  // not the kernel's choice
    // Both messages of one transaction carry its id.
    EXPECT_EQ(XidOf(message.data), 0x1000u);
  }
  // The REQUEST names the offer's server and address.
  DhcpMessage expected = EncodeDhcpDiscover(0x1000, kMac);
  TurnDiscoverIntoRequest(expected, Address("10.78.0.2"), Address("10.78.0.100"));
  EXPECT_EQ(socket.sent()[1].data, Bytes(expected.begin(), expected.end()));
  for (const char* line : {"DHCP-DISCOVERメッセージを送信しました\r\n", "DHCP-OFFERメッセージを受信しました\r\n",
                           "DHCP-REQUESTメッセージを送信しました\r\n"}) {
    // Each of these lines is logged exactly once.
    EXPECT_EQ(LogCount(line), 1u) << line;
  }
}

TEST_F(DhcpExchangeTest, NakStartsOverWithANewTransactionWithinTheSameTime) {
  ScriptedSocket socket([](const Sent& message, std::size_t index) -> std::vector<Bytes> {
    if (TypeOf(message) == kDiscover) return {Reply(message, {kOffer, index == 0 ? "10.78.0.100" : "10.78.0.101"})};
    if (index == 1) return {Reply(message, {kNak})};
    return {Reply(message, {kAck, "10.78.0.101"})};
  });
  ASSERT_EQ(Run(socket), KD_OK) << LogText();
  EXPECT_EQ(DottedText(lease_.deviceAddress), "10.78.0.101");
  ASSERT_EQ(Types(socket), (std::vector<std::uint8_t>{kDiscover, kRequest, kDiscover, kRequest}));
  EXPECT_EQ(XidOf(socket.sent()[1].data), 0x1000u);
  // The restart draws 0x1001 from the generator, and the second REQUEST keeps that id.
  EXPECT_EQ(XidOf(socket.sent()[2].data), 0x1001u);
  EXPECT_EQ(XidOf(socket.sent()[3].data), 0x1001u);
  // The NAK is logged once as an error, yet the exchange still ends with KD_OK.
  EXPECT_EQ(LogCount("[Error] DHCPサーバから提示されたアドレスを取得できません\r\n"), 1u);
  EXPECT_EQ(LogCount("DHCP-DISCOVERメッセージを送信しました\r\n"), 2u);
}

// What the exchange does with each kind of datagram, each failure of its
// socket and each silence.
TEST_F(DhcpExchangeTest, Reactions) {
  // One scripted situation: the server's answers, an optional change to the socket before the run,
  // and the expected status, sent message types, single log line and, on success, subnet mask.
  struct Case {
    const char* name;
    Server server;
    std::function<void(ScriptedSocket&)> prepare;
    KD_STATUS status;
    std::vector<std::uint8_t> sent;
    std::string logLine;  // logged once
    const char* mask = "255.255.0.0";
  };
  const std::string skipped = "トランザクションIDが一致しないのでパケットを破棄します\r\n";
  const std::string notAReply = "DHCPリプライパケット以外のパケットを受信しました\r\n";
  const std::string unusable = "[Error] DHCPオプションの内容が不正です\r\n";
  // The error lists script the socket's results for its successive calls, 0 standing for success
  // as in {0, EPERM}, where the DISCOVER goes out and the REQUEST fails; sendCounts makes a send
  // report fewer bytes than given.
  const std::vector<Case> cases = {
      {"another client's offer (its xid and MAC) is skipped",
       Answering({{kOffer, "10.78.0.120", true, true, true}, {kOffer, "10.78.0.100"}}, {{kAck}}), {}, KD_OK,
       {kDiscover, kRequest}, skipped},
      {"another client's request heard on the broadcast is no reply",
       Answering({{kOffer, "10.78.0.100"}}, {{kAck}}, {HeardRequest()}), {}, KD_OK, {kDiscover, kRequest},
       notAReply},
      // Logged while an offer is awaited only.
      {"an empty datagram is no reply", Answering({{kOffer, "10.78.0.100"}}, {{kAck}}, {Bytes{}}), {}, KD_OK,
       {kDiscover, kRequest}, notAReply},
      {"an offer without a mask gives 255.255.255.0",
       Answering({{kOffer, "10.78.0.100", true, false}}, {{kAck}}), {}, KD_OK, {kDiscover, kRequest},
       "DHCP-OFFERメッセージを受信しました\r\n", "255.255.255.0"},
      {"a longer datagram is read as far as it fits",
       Answering({{kOffer, "10.78.0.100", true, true, false, 1500}}, {{kAck}}), {}, KD_OK, {kDiscover, kRequest},
       "DHCP-OFFERメッセージを受信しました\r\n"},
      {"a repeated offer while the ACK is awaited is dropped",
       Answering({{kOffer, "10.78.0.100"}}, {{kOffer, "10.78.0.100"}, {kAck}}), {}, KD_OK, {kDiscover, kRequest},
       "DHCP-REQUESTメッセージを送信しました\r\n"},
      {"a wake-up with nothing to take waits on", Answering({{kOffer, "10.78.0.100"}}, {{kAck}}),
       [](ScriptedSocket& s) { s.receiveErrors = {EAGAIN}; }, KD_OK, {kDiscover, kRequest},
       "DHCP-OFFERメッセージを受信しました\r\n"},
      {"an offer without a server identifier", Answering({{kOffer, "10.78.0.100", false}}, {}), {},
       KD_OTHER_ERROR, {kDiscover}, unusable},
      {"an ACK first", Answering({{kAck, "10.78.0.100"}}, {}), {}, KD_OTHER_ERROR, {kDiscover}, unusable},
      {"a first answer without a message type", Answering({{0, "10.78.0.100"}}, {}), {}, KD_OTHER_ERROR,
       {kDiscover}, unusable},
      {"no offer", Answering({}, {}), {}, KD_TIMEOUT, {kDiscover},
       "[Error] 受信待機中にタイムアウトが発生しました#1\r\n"},
      {"no answer to the request", Answering({{kOffer, "10.78.0.100"}}, {}), {}, KD_TIMEOUT, {kDiscover, kRequest},
       "[Error] 受信待機中にタイムアウトが発生しました #2\r\n"},
      {"no offer after a NAK",
       [](const Sent& message, std::size_t index) -> std::vector<Bytes> {
         // The second DISCOVER, after the NAK, gets nothing, so the run times out waiting for an
         // offer, which is the #1 message.
         if (index == 0) return {Reply(message, {kOffer, "10.78.0.100"})};
         if (index == 1) return {Reply(message, {kNak})};
         return {};
       },
       {}, KD_TIMEOUT, {kDiscover, kRequest, kDiscover},
       "[Error] 受信待機中にタイムアウトが発生しました#1\r\n"},
      {"the DISCOVER cannot be sent", Answering({}, {}), [](ScriptedSocket& s) { s.sendErrors = {ENETUNREACH}; },
       KD_SOCKET_ERROR, {kDiscover},
       "[Error] 送信に失敗しました Return Code = -1 (Error Code = " + std::to_string(ENETUNREACH) + ")\r\n"},
      {"the DISCOVER goes out cut", Answering({}, {}), [](ScriptedSocket& s) { s.sendCounts = {547}; },
       KD_SOCKET_ERROR, {kDiscover}, "[Error] 送信に失敗しました Return Code = 547 (Error Code = 0)\r\n"},
      {"the REQUEST cannot be sent", Answering({{kOffer, "10.78.0.100"}}, {}),
       [](ScriptedSocket& s) { s.sendErrors = {0, EPERM}; }, KD_SOCKET_ERROR, {kDiscover, kRequest},
       "[Error] 送信に失敗しました Return Code = -1 (Error Code = " + std::to_string(EPERM) + ")\r\n"},
      {"the waiting bytes cannot be asked", Answering({{kOffer, "10.78.0.100"}}, {}),
       [](ScriptedSocket& s) { s.pendingErrors = {EBADF}; }, KD_SOCKET_ERROR, {kDiscover},
       "[Error] 受信バイト数の確認に失敗しました (Error Code = " + std::to_string(EBADF) + ")\r\n"},
      {"the receive fails", Answering({{kOffer, "10.78.0.100"}}, {}),
       [](ScriptedSocket& s) { s.receiveErrors = {ECONNREFUSED}; }, KD_SOCKET_ERROR, {kDiscover},
       "[Error] 受信に失敗しました (Error Code = " + std::to_string(ECONNREFUSED) + ")\r\n"},
  };
  // Each case starts from a clear log, an empty lease and a fresh scripted socket, so no case sees
  // another's state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Clear();
    lease_ = {};
    ScriptedSocket socket(c.server);
    if (c.prepare) c.prepare(socket);
    EXPECT_EQ(Run(socket), c.status) << LogText();
    EXPECT_EQ(Types(socket), c.sent);
    // Exactly once: a line logged again for each datagram or each wait would fail here.
    EXPECT_EQ(LogCount(c.logLine), 1u) << LogText();
    // The mask is compared only on success, where the lease was bound.
    if (c.status == KD_OK) {
      EXPECT_EQ(DottedText(lease_.subnetMask), c.mask);
    }
  }
}

// ---- BOOTP server --------------------------------------------------------

Bytes BootpRequest(const std::string& serverName, std::size_t size = 300) {
  // Always built at 300 bytes, then cut or zero-padded to size; bytes 4 and 7 make the xid
  // 0x12000034.
  Bytes request(300, 0);
  request[0] = 1, request[1] = 1, request[2] = 6;
  request[4] = 0x12, request[7] = 0x34;
  std::copy(kMac.begin(), kMac.end(), request.begin() + 28);
  // The server name goes into the sname field, which starts at byte 44.
  std::copy(serverName.begin(), serverName.end(), request.begin() + 44);
  request.resize(size);
  return request;
}

class BootpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Enable();
    // Two addresses of the same interface, on two networks.
    sockets_.push_back({std::make_unique<ScriptedSocket>(), {Address("10.1.0.1"), Address("255.255.255.0"), "eth1"}});
    sockets_.push_back({std::make_unique<ScriptedSocket>(), {Address("10.2.0.1"), Address("255.255.255.0"), "eth1"}});
  }
  // The cast holds because every socket placed in sockets_ is a ScriptedSocket, as SetUp and the
  // Reactions loop create them.
  ScriptedSocket& Socket(std::size_t i) { return static_cast<ScriptedSocket&>(*sockets_[i].socket); }

  testing::LoadedLibrary library_;
  std::vector<ServerSocket> sockets_;
  DhcpLease lease_;
};

TEST_F(BootpServerTest, ARequestIsAnsweredWithTheLeasesAddressFromItsNetwork) {
  lease_.deviceAddress = Address("10.2.0.50");
  lease_.subnetMask = Address("255.255.255.0");
  Socket(0).Deliver(BootpRequest("Brindlemar_Bootp"));
  // The lease already has an address, so the DHCP callback must not be called.
  BootpServer server(sockets_, lease_, [](DhcpLease&) -> KD_STATUS { ADD_FAILURE() << "no DHCP with an address"; return KD_OK; });
  KD_STATUS failure = KD_OK;
  EXPECT_EQ(server.ServeOne(sockets_[0], failure), BootpServer::Step::kAnswered);
  ASSERT_EQ(Socket(0).sent().size(), 1u);
  const Sent& reply = Socket(0).sent()[0];
  // The expected bytes come from MakeBootpReply with the same request and the lease's address and
  // mask.
  const BootpMessage expected = MakeBootpReply(BootpRequest("Brindlemar_Bootp"), lease_.deviceAddress, lease_.subnetMask);
  EXPECT_EQ(reply.data, Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(reply.to.sin_addr.s_addr, INADDR_BROADCAST);
  // Broadcast to the BOOTP client port, 68.
  EXPECT_EQ(ntohs(reply.to.sin_port), 68);
  // Arrived on the first address, but the board's network is the second's.
  EXPECT_EQ(DottedText(reply.source), "10.2.0.1");
  EXPECT_EQ(LogCount("***** デバイスのアドレス割り当てが正常に終了しました *****\r\n\r\n"), 1u);
}

TEST_F(BootpServerTest, WithoutAnAddressDhcpIsAskedInTheBoardsName) {
  std::vector<DhcpLease> asked;
  // Records the lease the server passes in, then fills in an address and mask as a DHCP client
  // would.
  auto obtain = [&](DhcpLease& lease) {
    asked.push_back(lease);
    lease.deviceAddress = Address("10.1.0.77");
    lease.subnetMask = Address("255.255.0.0");
    return KD_OK;
  };
  Socket(0).Deliver(BootpRequest("Brindlemar_Bootp"));
  KD_STATUS failure = KD_OK;
  EXPECT_EQ(BootpServer(sockets_, lease_, obtain).ServeOne(sockets_[0], failure), BootpServer::Step::kAnswered);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].macAddress, kMac);
  EXPECT_EQ(DottedText(asked[0].deviceAddress), "10.1.0.1");  // where the request came in
  ASSERT_EQ(Socket(0).sent().size(), 1u);
  // yiaddr, bytes 16 to 19, carries the address the callback returned.
  EXPECT_EQ(Bytes(Socket(0).sent()[0].data.begin() + 16, Socket(0).sent()[0].data.begin() + 20),
            (Bytes{10, 1, 0, 77}));
  EXPECT_EQ(DottedText(Socket(0).sent()[0].source), "10.1.0.1");
}

TEST_F(BootpServerTest, Reactions) {
  // An empty optional datagram delivers nothing at all, unlike Bytes{}, which delivers an empty
  // datagram.
  struct Case {
    const char* name;
    std::optional<Bytes> datagram;
    std::function<void(ScriptedSocket&)> prepare;
    KD_STATUS dhcp;  // what the DHCP client returns
    BootpServer::Step step;
    KD_STATUS failure;
    std::string logLine;  // logged once; empty: nothing logged
  };
  // A copy of a valid request with op set to 2, so the server sees a reply.
  Bytes reply = BootpRequest("Brindlemar_Bootp");
  reply[0] = 2;
  const Bytes request = BootpRequest("Brindlemar_Bootp");
  Bytes oversized = request;
  // One byte longer than the 300-byte request.
  oversized.resize(301);
  auto none = [](ScriptedSocket&) {};
  const std::vector<Case> cases = {
      {"another server's request", BootpRequest("Other_Bootp"), none, KD_OK, BootpServer::Step::kNothing, KD_OK,
       "サーバ名が一致しないのでパケットを破棄します\r\n"},
      {"a reply", reply, none, KD_OK, BootpServer::Step::kNothing, KD_OK, ""},
      {"an empty datagram", Bytes{}, none, KD_OK, BootpServer::Step::kNothing, KD_OK, ""},
      {"a datagram longer than any request", oversized, none, KD_OK, BootpServer::Step::kNothing, KD_OK, ""},
      {"nothing waiting", std::nullopt, none, KD_OK,
       BootpServer::Step::kNothing, KD_OK, ""},
      {"the waiting bytes cannot be asked", request, [](ScriptedSocket& s) { s.pendingErrors = {EBADF}; }, KD_OK,
       BootpServer::Step::kNothing, KD_OK,
       "[Error] 受信バイト数の確認に失敗しました Return Code = -1 (Error Code = " + std::to_string(EBADF) + ")\r\n"},
      {"the receive fails", request, [](ScriptedSocket& s) { s.receiveErrors = {ECONNREFUSED}; }, KD_OK,
       BootpServer::Step::kFailed, KD_SOCKET_ERROR, "[Error] 受信に失敗しました"},
      {"the reply cannot be sent", request, [](ScriptedSocket& s) { s.sendErrors = {ENETUNREACH}; }, KD_OK,
       BootpServer::Step::kFailed, KD_SOCKET_ERROR, "[Error] 送信に失敗しました"},
      {"DHCP finds no address", request, none, KD_TIMEOUT, BootpServer::Step::kFailed, KD_TIMEOUT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Clear();
    lease_ = {};
    // A fresh scripted socket per case, so earlier deliveries and scripted errors do not carry
    // over.
    sockets_[0].socket = std::make_unique<ScriptedSocket>();
    ScriptedSocket& socket = Socket(0);
    if (c.datagram) socket.Deliver(*c.datagram);
    c.prepare(socket);
    KD_STATUS failure = KD_OK;
    // The callback sets an address but returns the case's status, so a DHCP failure reaches the
    // server with an address already set.
    BootpServer server(sockets_, lease_, [&](DhcpLease& lease) {
      lease.deviceAddress = Address("10.1.0.77");
      return c.dhcp;
    });
    EXPECT_EQ(server.ServeOne(sockets_[0], failure), c.step);
    // In every case here failure stays KD_OK unless the step is kFailed.
    EXPECT_EQ(failure, c.failure);
    if (c.step == BootpServer::Step::kNothing) {
      EXPECT_TRUE(socket.sent().empty());
    }
    // An empty logLine means the log must stay empty.
    if (c.logLine.empty()) {
      EXPECT_EQ(LogText(), "");
    } else {
      EXPECT_EQ(LogCount(c.logLine), 1u) << LogText();
    }
  }
}

TEST_F(BootpServerTest, ListenAnswersARequestWaitingOnAnySocket) {
  lease_.deviceAddress = Address("10.2.0.50");
  lease_.subnetMask = Address("255.255.255.0");
  Socket(0).Deliver(BootpRequest("Other_Bootp"));
  Socket(1).Deliver(BootpRequest("Brindlemar_Bootp"));
  KD_STATUS failure = KD_OK;
  // Socket 0's request names another server and is dropped; Listen goes on to socket 1, answers
  // there and reports kAssigned. No DHCP callback is given, since the lease already has an
  // address.
  EXPECT_EQ(BootpServer(sockets_, lease_).Listen(failure), BootpServer::Outcome::kAssigned);
  EXPECT_TRUE(Socket(0).sent().empty());
  EXPECT_EQ(Socket(1).sent().size(), 1u);
}

}  // namespace
}  // namespace kdrx::netsvc
