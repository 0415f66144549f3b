// A board that connects to a listening PC: hello, the PC's challenge and
// verdict, then commands on the same connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

using namespace std::chrono_literals;

// The PC's listen socket on 127.0.0.1 and a free port.
class PcListener {
 public:
  // sin_port stays 0 from value initialisation, so bind lets the kernel pick a free port, which
  // getsockname then reads back into local.
  PcListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(local.sin_port);
  }
  ~PcListener() { close(fd_); }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waiting in poll first means accept4 never blocks; if no connection is pending within the
  // timeout, this throws instead of hanging the test.
  BoardConnection Accept(std::chrono::milliseconds timeout = 5s) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) throw std::runtime_error("no board connected");
    return BoardConnection::Adopt(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Returns the remote port of the accepted socket, which is the board's own local port for its
// outgoing connection.
std::uint16_t PeerPort(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  return ntohs(peer.sin_port);
}

// A fixed 32-byte pattern, so each test can compute the expected digest from the same bytes with
// ChallengeDigest.
Bytes Challenge() { return Pattern(32, 0xC3); }

// Sends the PC's challenge and returns the board's answer.
Answer ChallengeBoard(BoardConnection& board) {
  std::uint16_t id = board.SendRequest(0x8FF3, 0, 0, Challenge());
  Answer answer = board.ReceiveAnswer();
  // The answer must carry the request's id and command back.
  EXPECT_EQ(answer.header.id, id);
  EXPECT_EQ(answer.header.command, 0x8FF3);
  return answer;
}

// The verdict travels as a request with no data and gets no answer; 6 accepts the board and 7
// refuses it, as the tests below show.
void SendVerdict(BoardConnection& board, std::uint16_t verdict) { board.SendRequest(0x0FF4, 0, verdict); }

TEST(BoardConnectingToPcTest, GreetsAnswersTheChallengeAndServesOnceAccepted) {
  PcListener pc;
  rxsim_testing::RxsimProcess board({"--connect", pc.Endpoint(), "--connect-once"});
  BoardConnection connection = pc.Accept();
  // Because the board connects out, its reported port is the local port of that outgoing socket.
  EXPECT_EQ(PeerPort(connection.fd()), board.port()) << "the first stdout line names the board's local port";

  EXPECT_EQ(connection.Receive(8), (Bytes{'K', 'D', 'L', 'A', 0x4E, 0x00, 0x03, 0x00}));
  // Before the verdict, a mode query is refused with 0xFF06.
  EXPECT_EQ(connection.Exchange(0x0002, 0, 0, {}, 2).header.error, 0xFF06) << "not yet accepted";

  Answer digest = ChallengeBoard(connection);
  EXPECT_EQ(digest.header.error, 0);
  Digest expected = ChallengeDigest(Challenge(), DefaultKey());
  EXPECT_EQ(digest.data, Bytes(expected.begin(), expected.end()));
  SendVerdict(connection, 6);
  // Waits 200 ms for stray bytes to show that the board sent nothing back.
  EXPECT_TRUE(connection.ReceiveAvailable(200ms).empty()) << "the verdict has no answer";
  // Once accepted, the mode query answers 0x1001, the code that control_test maps to "normal".
  EXPECT_EQ(connection.Exchange(0x0002, 0, 0, {}, 2).data, BigEndian16(0x1001));

  // The sub channel follows from the board's side of the connection.
  BoardConnection sub(static_cast<std::uint16_t>((board.port() + 1) | 0xC000));
  board.ControlOk("sub-send 99");
  // The control argument is hex, so "99" sends the single byte 0x99.
  EXPECT_EQ(sub.Receive(1), Bytes{0x99});
}

TEST(BoardConnectingToPcTest, AnswersWithAPasswordKeyAndLeavesWhenRefused) {
  PcListener pc;
  rxsim_testing::RxsimProcess board({"--connect", pc.Endpoint(), "--connect-once", "--password", "pw"});
  BoardConnection connection = pc.Accept();
  ASSERT_TRUE(connection.Receive(8).has_value());
  Digest expected = ChallengeDigest(Challenge(), KeyFromPassword("pw"));
  EXPECT_EQ(ChallengeBoard(connection).data, Bytes(expected.begin(), expected.end()));
  SendVerdict(connection, 7);
  EXPECT_TRUE(connection.ClosedByBoard());
}

TEST(BoardConnectingToPcTest, BadDigestOptionAnswersWithAWrongDigest) {
  PcListener pc;
  rxsim_testing::RxsimProcess board({"--connect", pc.Endpoint(), "--connect-once", "--bad-digest"});
  BoardConnection connection = pc.Accept();
  ASSERT_TRUE(connection.Receive(8).has_value());
  Answer answer = ChallengeBoard(connection);
  // The wrong digest still has the right length, so only its content differs.
  ASSERT_EQ(answer.data.size(), 32u);
  Digest right = ChallengeDigest(Challenge(), DefaultKey());
  EXPECT_NE(answer.data, Bytes(right.begin(), right.end()));
}

TEST(BoardConnectingToPcTest, HelloOptionSendsTheOtherGreetings) {
  // Each kind gets its own listener and board, so one greeting cannot leak into the other's check.
  for (const char* kind : {"lanq", "bad"}) {
    PcListener pc;
    rxsim_testing::RxsimProcess board({"--connect", pc.Endpoint(), "--connect-once", "--hello", kind});
    BoardConnection connection = pc.Accept();
    auto hello = connection.Receive(8);
    ASSERT_TRUE(hello.has_value()) << kind;
    if (std::string(kind) == "lanq") {
      EXPECT_EQ(Bytes(hello->begin(), hello->begin() + 5), (Bytes{'L', 'A', 'N', 'Q', 3}));
    } else {
      EXPECT_EQ(Bytes(hello->begin(), hello->begin() + 5), (Bytes{'K', 'D', 'L', 'A', 0x4E}));
      // Byte 6 is what tells the bad KDLA greeting apart from the normal one, whose byte 6 is 3.
      EXPECT_NE((*hello)[6], 3) << "a KDLA hello the PC must not accept";
    }
  }
}

TEST(BoardConnectingToPcTest, ConnectsAgainAfterTheConnectionEnds) {
  PcListener pc;
  // Without --connect-once the board dials again after the first connection ends.
  rxsim_testing::RxsimProcess board({"--connect", pc.Endpoint()});
  {
    BoardConnection first = pc.Accept();
    ASSERT_TRUE(first.Receive(8).has_value());
  }
  BoardConnection second = pc.Accept();
  EXPECT_EQ(second.Receive(8), (Bytes{'K', 'D', 'L', 'A', 0x4E, 0x00, 0x03, 0x00}));
  EXPECT_EQ(PeerPort(second.fd()), board.port()) << "from the same local port";
}

}  // namespace
}  // namespace rxsim_test
