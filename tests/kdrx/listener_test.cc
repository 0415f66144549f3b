// Boards that connect to the PC: the listen socket, the accept with its
// hello check, and turning an accepted board into a handle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/user_log.h"
#include "library_fixture.h"
#include "platform/text.h"
#include "rxsim_process.h"

namespace kdrx {
namespace {

using namespace std::chrono_literals;

// Lets the kernel pick an unused loopback port by binding with port zero (the value-initialised
// sin_port), reads the chosen number back with getsockname and frees the socket, so the library
// can then be configured to listen there.
std::uint16_t FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local);
  getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
  close(probe);
  return ntohs(local.sin_port);
}

// The library's log is UTF-16, so it is converted to UTF-8 before the substring search; true when
// the text occurs anywhere in what was logged since the last clear.
bool LogHas(const std::string& text) { return platform::Utf16ToUtf8(log::Text()).find(text) != std::string::npos; }

class Listening : public ::testing::Test {
 protected:
  // port_ is declared before library_, so it is already set when the settings text is built here;
  // swapping the two member declarations would build the text from an unset port.
  // AcceptTimeout=300 is what the timing check in ListenSocketRules measures.
  Listening()
      : port_(FreePort()),
        library_("[LAN]\nListenPortNumber=" + std::to_string(port_) + "\nAcceptTimeout=300\nDisconnectTimeout=500\n") {}
  void SetUp() override {
    // Logging is enabled before the listen socket opens, so the open's own log line is there for
    // ListenSocketRules to find.
    KD_RX_LogEnable();
    ASSERT_EQ(KD_RX_OpenListenSocketW(&listener_, u"127.0.0.1", 0, 0), KD_OK);  // 0: the configured port
  }
  // listener_ stays -1 when the open in SetUp failed, and then nothing is closed.
  void TearDown() override {
    if (listener_ != -1) {
      EXPECT_EQ(KD_RX_CloseListenSocket(listener_), KD_OK);
    }
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // Accepts until something other than "nobody came" happens.
  KD_STATUS AcceptBoard(int& socket) {
    // Each attempt waits up to the configured 300 ms AcceptTimeout when nobody connects, so 40
    // attempts give the simulated board about 12 seconds to start and connect.
    for (int attempt = 0; attempt < 40; ++attempt) {
      KD_STATUS status = KD_RX_Accept(&socket, listener_);
      if (status != KD_DEVICE_NOT_FOUND) return status;
    }
    return KD_DEVICE_NOT_FOUND;
  }

  std::uint16_t port_;
  testing::LoadedLibrary library_;
  int listener_ = -1;
};

TEST_F(Listening, ListenSocketRules) {
  EXPECT_TRUE(LogHas("接続を待機します\r\n\r\n"));
  // Starts at 7 so the checks below prove that a failed open writes -1 to the out parameter.
  int second = 7;
  // The listener opened in SetUp already holds this port, so this bind fails.
  EXPECT_EQ(KD_RX_OpenListenSocketA(&second, "127.0.0.1", port_, 1), KD_SOCKET_ERROR);
  EXPECT_EQ(second, -1);
  EXPECT_TRUE(LogHas("[Error] bind()に失敗しました\r\nError Code = "));
  EXPECT_EQ(KD_RX_OpenListenSocketW(&second, u"not an address", 0, 0), KD_SOCKET_ERROR);
  // This text is rejected for its length before any parse, unlike the 14-character text above,
  // which gets as far as the socket layer.
  EXPECT_EQ(KD_RX_OpenListenSocketW(&second, u"127.000.000.0001", 0, 0), KD_INVALID_ARGS);  // 16 characters
  EXPECT_EQ(second, -1);
  EXPECT_EQ(KD_RX_OpenListenSocketW(nullptr, nullptr, 0, 0), KD_INVALID_ARGS);
  int socket = 0;
  EXPECT_EQ(KD_RX_Accept(&socket, -1), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_Accept(nullptr, listener_), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_GetSocket(nullptr), -1);
  // Nobody connects: "not found" after AcceptTimeout.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KD_RX_Accept(&socket, listener_), KD_DEVICE_NOT_FOUND);
  // 290 rather than 300 ms leaves room for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  // Either message can end a timed-out accept, so either is accepted.
  EXPECT_TRUE(LogHas("[Error] 受諾完了イベントでエラーが発生しました") || LogHas("[Error] 接続待機がタイムアウトしました"));
}

TEST_F(Listening, RxBoardIsAcceptedAndAuthenticated) {
  rxsim_testing::RxsimProcess board({"--connect", endpoint(), "--connect-once"});
  int socket = -1;
  ASSERT_EQ(AcceptBoard(socket), KD_OK);
  EXPECT_TRUE(LogHas("LANデバイスからの接続を受け入れしました\r\n"));
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_AuthClient(&handle, socket), KD_OK);
  EXPECT_EQ(KD_RX_GetSocket(handle), socket);
  std::uint32_t version = 0;
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle, &version), KD_OK);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  // After the close the handle names nothing, so GetSocket reports -1 as it does for a null
  // handle.
  EXPECT_EQ(KD_RX_GetSocket(handle), -1);
}

TEST_F(Listening, OtherHellos) {
  {
    rxsim_testing::RxsimProcess lanq({"--connect", endpoint(), "--connect-once", "--hello", "lanq"});
    int socket = -1;
    // For this hello the accept hands the socket to the application instead of keeping it, so the
    // test closes it itself.
    EXPECT_EQ(AcceptBoard(socket), KD_ACCEPTED_LANQ);
    EXPECT_TRUE(LogHas("USBQシリーズのデバイスからの接続を受け入れしました\r\n"));
    EXPECT_GT(socket, 0);
    close(socket);  // the application's
  }
  {
    rxsim_testing::RxsimProcess bad({"--connect", endpoint(), "--connect-once", "--hello", "bad"});
    int socket = -1;
    EXPECT_EQ(AcceptBoard(socket), KD_OTHER_ERROR);
    EXPECT_EQ(socket, -1);
    bool closed = false;
    // The simulator records what happens to its connection; this polls that record for a close for
    // up to 100 × 20 ms = 2 seconds.
    for (int i = 0; i < 100 && !closed; ++i) {
      for (const auto& line : bad.Received()) closed = closed || line.kind == "close";
      if (!closed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed);
  }
}

TEST_F(Listening, SilentPeerTimesOutAndIsClosed) {
  // A plain TCP client that connects and never sends a hello.
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int socket = -1;
  EXPECT_EQ(AcceptBoard(socket), KD_TIMEOUT);
  EXPECT_TRUE(LogHas("[Error] デバイスからの要求コマンドを受信できません (Error Code = 0xFFFF0001)\r\n"));
  char byte = 0;
  pollfd p{peer, POLLIN, 0};
  // Waits up to 2 seconds for the end of stream that the library's close produces.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);  // the library closed its end
  close(peer);
}

}  // namespace
}  // namespace kdrx
