// The DHCP client against a scripted server on a virtual network: how it
// follows offers, refusals and stray answers within its 5000 ms.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "lan_lab.h"
#include "netsvc/dhcp_client.h"
#include "netsvc/wire.h"

namespace kdrx {
namespace {

using testing::LanLab;
using Bytes = std::vector<std::uint8_t>;

// What the scripted server answers to one client message.
struct Answer {
  std::uint8_t type = 0;       // option 53; 0: no option 53
  std::string address;         // yiaddr
  bool withServerId = true;    // option 54 = 10.78.0.2
  bool withMask = true;        // option 1 = 255.255.0.0
  bool otherXid = false;       // answer under a transaction ID that is not the client's
};

Answer Reply(std::uint8_t type, std::string address = {}, bool withServerId = true, bool withMask = true,
             bool otherXid = false) {
  return Answer{type, std::move(address), withServerId, withMask, otherXid};
}

struct ClientMessage {
  std::uint8_t type = 0;  // byte 242: the value of option 53 where the client puts it
  std::uint32_t xid = 0;
  std::string source;     // the datagram's source address
};

// A DHCP server of a host namespace played by a thread of the test: it
// answers each client message with what the script says, by broadcast as a
// server does for a client without an address.
class ScriptedDhcpServer {
 public:
  using Script = std::function<std::vector<Answer>(const ClientMessage&, std::size_t index)>;

  ScriptedDhcpServer(const std::string& netns, Script script)
      : script_(std::move(script)), thread_([this, netns] { Serve(netns); }) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~ScriptedDhcpServer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<ClientMessage> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve(const std::string& netns) {
    netlab::ThreadInNamespace inHost(netns);
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(67);
    // A server that cannot listen would pass for a silent one.
    if (socket < 0 || setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5) != 0 ||
        bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      ADD_FAILURE() << "the scripted server cannot listen: " << std::strerror(errno);
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    while (!stop_) {
      pollfd p{socket, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      Bytes message(1500);
      sockaddr_in sender{};
      socklen_t senderLength = sizeof sender;
      const ssize_t got =
          recvfrom(socket, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
      if (got < 243 || message[0] != 1) continue;
      const auto xid =
          static_cast<std::uint32_t>(message[4] << 24 | message[5] << 16 | message[6] << 8 | message[7]);
      ClientMessage client{message[242], xid, netsvc::DottedText(sender.sin_addr.s_addr)};
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(client);
        index = received_.size() - 1;
      }
      for (const Answer& answer : script_(client, index)) Send(socket, message, answer);
    }
    close(socket);
  }

  static void Send(int socket, const Bytes& request, const Answer& answer) {
    Bytes reply(300, 0);
    reply[0] = 2, reply[1] = 1, reply[2] = 6;
    std::copy(request.begin() + 4, request.begin() + 8, reply.begin() + 4);
    if (answer.otherXid) reply[7] ^= 0xFF;
    in_addr address{};
    inet_pton(AF_INET, answer.address.empty() ? "0.0.0.0" : answer.address.c_str(), &address);
    std::memcpy(&reply[16], &address, 4);
    std::copy(request.begin() + 28, request.begin() + 44, reply.begin() + 28);
    Bytes options = {99, 130, 83, 99};
    if (answer.type != 0) options.insert(options.end(), {53, 1, answer.type});
    if (answer.withServerId) options.insert(options.end(), {54, 4, 10, 78, 0, 2});
    if (answer.withMask) options.insert(options.end(), {1, 4, 255, 255, 0, 0});
    options.push_back(255);
    std::copy(options.begin(), options.end(), reply.begin() + 236);
    sockaddr_in clients{};
    clients.sin_family = AF_INET;
    clients.sin_addr.s_addr = INADDR_BROADCAST;
    clients.sin_port = htons(68);
    sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&clients), sizeof clients);
  }

  Script script_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<ClientMessage> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr std::uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6;

class DhcpClient : public LanLab {
 protected:
  // The PC's addresses on the server's network; the client works on 10.78.0.1.
  explicit DhcpClient(std::vector<std::string> pcAddresses = {"10.78.0.1/24"}) : pcAddresses_(std::move(pcAddresses)) {}
  void SetUp() override {
    LanLab::SetUp();
    if (IsSkipped()) return;
    network_ = lab().AddNetwork(pcAddresses_);
    serverHost_ = lab().AddHost(network_, "10.78.0.2/24");
  }
  // Runs the client on the PC's address for a board's MAC.
  KD_STATUS Obtain(DhcpLease& lease) {
    EnterPc();
    KD_RX_LogEnable();
    lease.deviceAddress = *netsvc::ParseDotted("10.78.0.1");
    lease.macAddress = {0x02, 0, 0, 0x78, 0, 1};
    return netsvc::GetDhcpAddress(lease);
  }
  std::vector<std::string> pcAddresses_;
  int network_ = 0;
  std::string serverHost_;
};

TEST_F(DhcpClient, RefusedRequestStartsOverWithANewTransaction) {
  ScriptedDhcpServer server(serverHost_, [](const ClientMessage& m, std::size_t index) -> std::vector<Answer> {
    if (m.type == kDiscover) return {Reply(kOffer, index == 0 ? "10.78.0.100" : "10.78.0.101")};
    if (m.type == kRequest && index == 1) return {Reply(kNak)};
    if (m.type == kRequest) return {Reply(kAck, "10.78.0.101")};
    return {};
  });
  DhcpLease lease;
  ASSERT_EQ(Obtain(lease), KD_OK) << LogText();
  EXPECT_EQ(netsvc::DottedText(lease.deviceAddress), "10.78.0.101");
  EXPECT_EQ(netsvc::DottedText(lease.serverAddress), "10.78.0.2");
  EXPECT_EQ(netsvc::DottedText(lease.subnetMask), "255.255.0.0");
  const auto seen = server.received();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].xid, seen[0].xid);  // the REQUEST keeps the DISCOVER's
  EXPECT_NE(seen[2].xid, seen[0].xid);  // after the NAK: a new transaction
  EXPECT_EQ(seen[2].type, kDiscover);
  EXPECT_TRUE(LogHas("[Error] DHCPサーバから提示されたアドレスを取得できません\r\n"));
  EXPECT_EQ(LogCount("DHCP-DISCOVERメッセージを送信しました\r\n"), 2u);
  EXPECT_TRUE(LogHas("DHCPから正常にアドレスを取得しました\r\n\r\n"));
}

TEST_F(DhcpClient, StrayAnswersAreIgnored) {
  ScriptedDhcpServer server(serverHost_, [](const ClientMessage& m, std::size_t) -> std::vector<Answer> {
    // Before the offer an answer to another client; after the REQUEST a
    // repeated offer before the ACK. This offer has no option 1.
    if (m.type == kDiscover) {
      return {Reply(kOffer, "10.78.0.120", true, true, true), Reply(kOffer, "10.78.0.110", true, false)};
    }
    if (m.type == kRequest) return {Reply(kOffer, "10.78.0.110"), Reply(kAck, "10.78.0.110")};
    return {};
  });
  DhcpLease lease;
  ASSERT_EQ(Obtain(lease), KD_OK) << LogText();
  EXPECT_EQ(netsvc::DottedText(lease.deviceAddress), "10.78.0.110");
  EXPECT_EQ(netsvc::DottedText(lease.subnetMask), "255.255.255.0");
  EXPECT_EQ(server.received().size(), 2u);
  EXPECT_EQ(LogCount("トランザクションIDが一致しないのでパケットを破棄します\r\n"), 1u);
  EXPECT_EQ(LogCount("応答パケットを受信しました\r\n"), 3u);  // offer, repeated offer, ACK
}

TEST_F(DhcpClient, UnusableFirstAnswersFail) {
  struct Case {
    const char* name;
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"an offer without a server identifier", Reply(kOffer, "10.78.0.100", false)},
      {"an ACK instead of an offer", Reply(kAck, "10.78.0.100")},
      {"no message type", Reply(0, "10.78.0.100")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDhcpServer server(serverHost_, [&](const ClientMessage&, std::size_t) -> std::vector<Answer> {
      return {c.answer};
    });
    log::Clear();
    DhcpLease lease;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Obtain(lease), KD_OTHER_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // no waiting on
    EXPECT_TRUE(LogHas("[Error] DHCPオプションの内容が不正です\r\n"));
    EXPECT_EQ(server.received().size(), 1u);
  }
}

// The interface's first address belongs to another network: the messages
// must still leave from the address the client works for.
class DhcpClientOnASecondAddress : public DhcpClient {
 protected:
  DhcpClientOnASecondAddress() : DhcpClient({"10.79.0.1/24", "10.78.0.1/24"}) {}
};

TEST_F(DhcpClientOnASecondAddress, MessagesLeaveFromThatAddress) {
  ScriptedDhcpServer server(serverHost_, [](const ClientMessage& m, std::size_t) -> std::vector<Answer> {
    if (m.type == kDiscover) return {Reply(kOffer, "10.78.0.100")};
    if (m.type == kRequest) return {Reply(kAck, "10.78.0.100")};
    return {};
  });
  DhcpLease lease;
  ASSERT_EQ(Obtain(lease), KD_OK) << LogText();
  const auto seen = server.received();
  ASSERT_EQ(seen.size(), 2u);
  for (const ClientMessage& message : seen) EXPECT_EQ(message.source, "10.78.0.1");
}

TEST_F(DhcpClient, SilentServerTimesOut) {
  ScriptedDhcpServer server(serverHost_, [](const ClientMessage&, std::size_t) { return std::vector<Answer>{}; });
  DhcpLease lease;
  EXPECT_EQ(Obtain(lease), KD_TIMEOUT);
  EXPECT_TRUE(LogHas("[Error] 受信待機中にタイムアウトが発生しました#1\r\n"));
}

}  // namespace
}  // namespace kdrx
