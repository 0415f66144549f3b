// The socket layer against a peer on loopback that the test drives.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "core/user_log.h"
#include "lan/socket_transport.h"
#include "library_fixture.h"
#include "loopback_peer.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/text.h"
#include "send_recorder.h"

namespace kdrx {
namespace {

using testing::LoadedLibrary;
using testing::LoopbackPeer;

class LanTransport : public ::testing::Test {
 protected:
  int Connect(LoopbackPeer& peer) {
    int socket = 0;
    // lan::Open connects without waiting for the accept. The peer accepts afterwards, from its
    // listen queue.
    EXPECT_EQ(lan::Open(&socket, peer.address()), KD_OK);
    EXPECT_TRUE(peer.Accept());
    return socket;
  }
  // The 300 ms connect and disconnect time-outs bound the time-out tests below. The connect test
  // allows 290 ms for timer granularity.
  LoadedLibrary library_{"[LAN]\nConnectTimeout=300\nDisconnectTimeout=300\n"};
};

TEST_F(LanTransport, AddressTextChoosesThePort) {
  LoopbackPeer peer;
  KD_RX_LogEnable();
  KD_RX_SetPortNumber(peer.port());
  int socket = 0;
  ASSERT_EQ(lan::Open(&socket, "127.0.0.1"), KD_OK);
  EXPECT_TRUE(peer.Accept());
  EXPECT_GT(socket, 0);
  lan::Close(socket);
  const std::u16string expected = u"***** LANデバイスとの接続を開始します *****\r\nIPアドレス 127.0.0.1，ポート番号 " +
                                  platform::Utf8ToUtf16(std::to_string(peer.port())) +
                                  u" に接続します\r\n***** デバイスに接続しました *****\r\n";
  EXPECT_EQ(log::Text().substr(0, expected.size()), expected);

  // peer.address() carries its own port, which overrides this unusable port 1.
  KD_RX_SetPortNumber(1);  // the explicit port wins
  LoopbackPeer other;
  ASSERT_EQ(lan::Open(&socket, other.address()), KD_OK);
  EXPECT_TRUE(other.Accept());
  lan::Close(socket);

  // A hexadecimal port is refused before anything goes out.
  socket = 99;
  // The port must be decimal. The open fails before any connect, and the socket output is reset to
  // 0 from 99.
  EXPECT_EQ(lan::Open(&socket, "127.0.0.1:0x" + std::to_string(peer.port())), KD_INVALID_ARGS);
  EXPECT_EQ(socket, 0);
  EXPECT_FALSE(peer.HasPendingConnection(100));
}

TEST_F(LanTransport, UnresolvableHost) {
  KD_RX_LogEnable();
  int socket = 0;
  // Names under ".invalid" never resolve, so this always takes the resolver-failure path.
  EXPECT_EQ(lan::Open(&socket, "no-such-host.invalid:1"), KD_DEVICE_NOT_FOUND);
  EXPECT_NE(log::Text().find(u"[Error] IPアドレスを取得できません (Return Code = "), std::u16string::npos);
}

TEST_F(LanTransport, RefusedConnectionCarriesTheErrorNumber) {
  std::uint16_t closedPort;
  {
    // The peer is destroyed at once, leaving a port on which nothing listens.
    LoopbackPeer gone;
    closedPort = gone.port();
  }
  KD_RX_LogEnable();
  int socket = 0;
  EXPECT_EQ(lan::Open(&socket, "127.0.0.1:" + std::to_string(closedPort)), KD_SOCKET_ERROR);
  EXPECT_EQ(socket, 0);
  // 111 is ECONNREFUSED on Linux. It is logged as the error code, and the call returns
  // KD_SOCKET_ERROR.
  EXPECT_NE(log::Text().find(u"[Error] 接続待機中にエラーが発生しました (Error Code = 111)\r\n"),
            std::u16string::npos);
}

TEST_F(LanTransport, ConnectTimesOutWhenNobodyAnswers) {
  // A listener that never accepts and whose queue is full drops new SYNs.
  LoopbackPeer peer(0);
  std::vector<int> fillers;
  // These non-blocking connects fill the listen queue of the peer built with 0, since that peer
  // never accepts.
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  // Gives the filler handshakes time to occupy the queue before the timed connect starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int socket = 0;
  const std::uint32_t start = platform::TickCount();
  EXPECT_EQ(lan::Open(&socket, peer.address()), KD_TIMEOUT);
  // The open must wait out the 300 ms ConnectTimeout before it gives up.
  EXPECT_GE(platform::ElapsedSince(start), 290u);
  EXPECT_EQ(socket, 0);
  for (int fd : fillers) close(fd);
}

TEST_F(LanTransport, PartialReadEndsInATimeoutWithTheCount) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  peer.Send(std::vector<std::uint8_t>(60, 0xAA));
  std::uint8_t buffer[100];
  std::uint32_t received = 0;
  // Only 60 of the 100 asked bytes arrive. The read ends in KD_TIMEOUT but still reports the 60 it
  // got.
  EXPECT_EQ(lan::Read(socket, buffer, sizeof buffer, &received, 200), KD_TIMEOUT);
  EXPECT_EQ(received, 60u);
  lan::Close(socket);
}

// A read that needs only `least` bytes (an answer's header, an event
// record) takes what came with them but no more than asked, waits for the
// rest of `least` when less came, and ends in a time-out with the count
// when it never comes: the blocking read of an answer and the cancellable
// read of the monitor alike.
TEST_F(LanTransport, ReadOfAtLeastTakesWhatCameAndNoMore) {
  platform::Event cancel;
  using Read = std::function<KD_STATUS(int, std::uint8_t*, std::uint32_t, std::uint32_t*, std::uint32_t)>;
  const std::pair<const char*, Read> readers[] = {
      {"answer", [](int socket, std::uint8_t* buffer, std::uint32_t least, std::uint32_t* received,
                    std::uint32_t timeoutMs) { return lan::ReadAnswer(socket, buffer, 32, received, timeoutMs, least); }},
      {"events", [&cancel](int socket, std::uint8_t* buffer, std::uint32_t least, std::uint32_t* received,
                           std::uint32_t timeoutMs) {
         return lan::ReadEvents(socket, buffer, 32, least, received, timeoutMs, cancel.fd(), false);
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    LoopbackPeer peer;
    int socket = Connect(peer);
    std::vector<std::uint8_t> sent(40);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i + 1);
    peer.Send(sent);
    std::uint32_t count = 0;
    // Waits until all 40 bytes are queued, so the first read sees more than its buffer can take.
    for (int i = 0; i < 200 && count < 40; ++i) {
      lan::GetQueueStatus(socket, &count);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint8_t buffer[32];
    std::uint32_t received = 0;
    ASSERT_EQ(read(socket, buffer, 16, &received, 1000), KD_OK);
    // With 40 bytes waiting and `least` 16, the read fills all 32 bytes of the buffer.
    ASSERT_EQ(received, 32u);
    EXPECT_TRUE(std::equal(buffer, buffer + 32, sent.begin()));
    ASSERT_EQ(read(socket, buffer, 4, &received, 1000), KD_OK);
    // The 8 bytes left over meet `least` 4 and are all taken.
    ASSERT_EQ(received, 8u);
    EXPECT_TRUE(std::equal(buffer, buffer + 8, sent.begin() + 32));

    peer.Send({1, 2});
    std::thread later([&peer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      peer.Send({3, 4, 5});
    });
    const std::uint32_t start = platform::TickCount();
    // Two bytes are not enough for `least` 4, so the read waits. The later three arrive together
    // and all five are returned.
    EXPECT_EQ(read(socket, buffer, 4, &received, 5000), KD_OK);
    later.join();
    EXPECT_EQ(received, 5u);
    // A result far below the 5000 ms time-out shows that the read returned once `least` was met.
    EXPECT_LT(platform::ElapsedSince(start), 2500u) << "waited for more than `least`";

    peer.Send({9});
    // One byte never reaches `least` 4, so the read ends in KD_TIMEOUT with a count of 1.
    EXPECT_EQ(read(socket, buffer, 4, &received, 200), KD_TIMEOUT);
    EXPECT_EQ(received, 1u);
    lan::Close(socket);
  }
}

TEST_F(LanTransport, ReadFromAClosedConnectionEndsWithoutWaiting) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  peer.Send(std::vector<std::uint8_t>(10, 1));
  peer.CloseConnection();
  std::uint8_t buffer[100];
  std::uint32_t received = 0;
  const std::uint32_t start = platform::TickCount();
  // After the peer closes, the read returns the 10 bytes that came with KD_TIMEOUT. It does not
  // wait out the 5000 ms.
  EXPECT_EQ(lan::Read(socket, buffer, sizeof buffer, &received, 5000), KD_TIMEOUT);
  EXPECT_EQ(received, 10u);
  EXPECT_LT(platform::ElapsedSince(start), 1000u);
  lan::Close(socket);
}

TEST_F(LanTransport, WriteCutsBlocksOfMaxDataSize) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  testing::StartRecordingSends(socket);
  std::vector<std::uint8_t> data(5000, 0x5A);
  std::uint32_t sent = 0;
  // With no MaxDataSize in the ini, blocks are 1460 bytes: 5000 = 3 × 1460 + 620.
  EXPECT_EQ(lan::Write(socket, data.data(), 5000, &sent, 1000), KD_OK);
  EXPECT_EQ(sent, 5000u);
  EXPECT_EQ(testing::RecordedSends(), (std::vector<std::size_t>{1460, 1460, 1460, 620}));
  EXPECT_EQ(peer.Receive(5000), data);
  lan::Close(socket);
}

TEST(LanTransportSettings, MaxDataSizeOfZeroFallsBackToOneSegment) {
  LoadedLibrary library("[LAN]\nMaxDataSize=0\n");
  LoopbackPeer peer;
  int socket = 0;
  ASSERT_EQ(lan::Open(&socket, peer.address()), KD_OK);
  ASSERT_TRUE(peer.Accept());
  testing::StartRecordingSends(socket);
  std::vector<std::uint8_t> data(3000, 1);
  EXPECT_EQ(lan::Write(socket, data.data(), 3000, nullptr, 1000), KD_OK);
  // MaxDataSize 0 falls back to 1460-byte blocks: 3000 = 1460 + 1460 + 80.
  EXPECT_EQ(testing::RecordedSends(), (std::vector<std::size_t>{1460, 1460, 80}));
  peer.CloseConnection();
  lan::Close(socket);
}

TEST_F(LanTransport, PurgeDropsOnlyWithTheReceiveFlag) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  peer.Send(std::vector<std::uint8_t>(3000, 7));
  std::uint32_t count = 0;
  // Polls for up to about 500 ms until all 3000 bytes are in the receive queue.
  for (int i = 0; i < 100 && count < 3000; ++i) {
    lan::GetQueueStatus(socket, &count);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(count, 3000u);
  // A transmit-only purge leaves the received bytes where they are.
  EXPECT_EQ(lan::Purge(socket, KD_PURGE_TX), KD_OK);
  lan::GetQueueStatus(socket, &count);
  EXPECT_EQ(count, 3000u);
  EXPECT_EQ(lan::Purge(socket, PURGE_RX), KD_OK);
  lan::GetQueueStatus(socket, &count);
  EXPECT_EQ(count, 0u);
  lan::Close(socket);
}

TEST_F(LanTransport, ReadEventEndsOnTheCancelEvent) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  platform::Event cancel;
  // The cancel event is set before the read, so ReadEvent returns well inside its 5000 ms
  // time-out.
  cancel.Set();
  std::uint8_t buffer[4];
  std::uint32_t received = 0;
  const std::uint32_t start = platform::TickCount();
  EXPECT_EQ(lan::ReadEvent(socket, buffer, 4, &received, 5000, cancel.fd()), KD_TIMEOUT);
  EXPECT_LT(platform::ElapsedSince(start), 1000u);
  // TryReset succeeding shows the event was still set, so ReadEvent did not consume it.
  EXPECT_TRUE(cancel.TryReset());  // the caller's event is left as it was

  // Waiting data wins over a set cancel event.
  cancel.Set();
  peer.Send({1, 2, 3, 4});
  // Lets the four bytes arrive, so data and a set cancel event are both waiting when the read
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lan::ReadEvent(socket, buffer, 4, &received, 5000, cancel.fd()), KD_OK);
  EXPECT_EQ(received, 4u);
  lan::Close(socket);
}

TEST_F(LanTransport, CloseCompletesWhenThePeerCloses) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  // The log is cleared first, so it must hold exactly the one disconnect line afterwards.
  KD_RX_ClearLog();
  KD_RX_LogEnable();
  std::thread closer([&] {
    // The peer reads until it sees the end of stream that lan::Close sends, then closes its side,
    // which lets Close finish with KD_OK.
    peer.Receive(1, 1000);  // sees our end of stream
    peer.CloseConnection();
  });
  EXPECT_EQ(lan::Close(socket), KD_OK);
  closer.join();
  EXPECT_EQ(log::Text(), u"デバイスから切断しました\r\n");
}

TEST_F(LanTransport, CloseTimesOutOnAPeerThatStaysButClosesTheSocket) {
  LoopbackPeer peer;
  int socket = Connect(peer);
  // The peer never closes, so Close waits out the 300 ms DisconnectTimeout and reports KD_TIMEOUT.
  EXPECT_EQ(lan::Close(socket), KD_TIMEOUT);
  EXPECT_EQ(fcntl(socket, F_GETFD), -1);  // closed anyway
}

}  // namespace
}  // namespace kdrx
