// Malformed input, a second PC, stopping, and the command line.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

using namespace std::chrono_literals;

// Feeds the board broken input, a competing connection, stop signals and bad command lines, and
// checks that it recovers or exits with the expected status. Each malformed case sends raw bytes
// on a fresh connection, then a new authenticated connection must still get the normal mode
// answer. The stop tests keep a PC connection and a sub-channel connection open while the board
// stalls on a delayed request. They then signal it and expect exit status 0 with both sockets
// closed by the board.
struct MalformedCase {
  const char* name;
  std::function<Bytes()> bytes;
  bool boardCloses;  // otherwise the test closes after sending
  friend void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }
};

// Encodes a header with only version, command and size set; every other field keeps Header's
// default.
Bytes HeaderWith(std::uint16_t version, std::uint16_t command, std::uint16_t size) {
  Header h;
  h.version = version;
  h.command = command;
  h.size = size;
  return EncodeHeader(h);
}

// Only the bad version and the garbage make the board close. A truncated header, or a size of
// 0xFFFF followed by just 100 bytes, leaves it waiting for more, so the test closes the socket
// itself.
const MalformedCase kMalformed[] = {
    {"OtherVersion", [] { return HeaderWith(0x0202, 0x0002, 2); }, true},
    {"Garbage", [] { return Pattern(64, 0xF3); }, true},
    {"TruncatedHeader", [] { return Bytes{0x01, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00}; }, false},
    {"DataShorterThanSize",
     [] {
       Bytes b = HeaderWith(0x0101, 0x8012, 0xFFFF);
       b.resize(b.size() + 100, 0x77);
       return b;
     },
     false},
};

class MalformedInputTest : public BoardTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedInputTest, BoardDropsTheConnectionAndServesTheNext) {
  {
    // The scope closes the bad connection before the next one opens, because the board serves one
    // PC at a time.
    BoardConnection bad(board_.port());
    bad.Send(GetParam().bytes());
    if (GetParam().boardCloses) {
      EXPECT_TRUE(bad.ClosedByBoard());
    }
  }
  BoardConnection next = Authenticated();
  EXPECT_EQ(next.Exchange(0x0002, 0, 0, {}, 2).data, BigEndian16(0x1001));
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedInputTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, RequestWithAnotherVersionIsReportedAsMalformed) {
  BoardConnection pc = Authenticated();
  // Drains the lines logged so far, so lines[0] is the report for this request.
  board_.Received();
  pc.Send(HeaderWith(0x0202, 0x0002, 2));
  ASSERT_TRUE(pc.ClosedByBoard());
  auto lines = board_.Received();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].kind, "malformed");
  EXPECT_EQ(lines[0].Number("version"), 0x0202u);
}

TEST_F(BoardTest, SecondConnectionIsServedWhenTheFirstCloses) {
  std::optional<BoardConnection> first(Authenticated());
  BoardConnection second(board_.port());
  second.SendRequest(0x0FF1, 0, 0, {}, 32);
  // The challenge request sits unanswered for 300 ms while the first PC holds the board.
  EXPECT_TRUE(second.ReceiveAvailable(300ms).empty()) << "the board is busy with the first PC";
  EXPECT_EQ(first->Exchange(0x0002, 0, 0, {}, 2).header.error, 0) << "and still serves it";
  // Closing the first connection lets the board read the request already queued on the second.
  first.reset();
  Answer challenge = second.ReceiveAnswer();
  EXPECT_EQ(challenge.header.command, 0x0FF1);
  EXPECT_EQ(challenge.data.size(), 32u);
}

class StopTest : public BoardTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopTest, SignalEndsTheBoardCleanlyWithConnectionsOpen) {
  BoardConnection pc = Authenticated();
  BoardConnection sub(board_.subChannelPort());
  board_.ControlOk("sub-send 01");
  ASSERT_TRUE(sub.Receive(1).has_value());
  // Once the sub channel has proven live, a long fault delay is set, so the signal arrives while
  // the board is still waiting on the next request.
  board_.ControlOk("fault all 1 delay 60000");
  pc.SendRequest(0x0002, 0, 0, {}, 2);  // the board is now waiting out the delay

  int status = board_.Stop(GetParam());
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pc.ClosedByBoard(1s));
  EXPECT_TRUE(sub.ClosedByBoard(1s));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

TEST_F(BoardTest, QuitCommandEndsTheBoard) {
  EXPECT_EQ(board_.Control("quit").front(), "ok");
  int status = board_.Stop(0);  // signal 0: only wait
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(BoardTest, PortCommandNamesBothListeningPorts) {
  EXPECT_EQ(board_.ControlOk("port"), std::to_string(board_.port()) + " " + std::to_string(board_.subChannelPort()));
  BoardConnection sub(board_.subChannelPort());  // listening, not merely computed
}

int RunRxsim(const std::string& arguments) {
  // Runs the executable through the shell with no input and with output discarded. A child that
  // did not exit normally yields -1.
  std::string command = std::string(RXSIM_EXECUTABLE) + " " + arguments + " </dev/null >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BoardTest, CommandLineErrorsAndABusyPortStopTheStart) {
  EXPECT_EQ(RunRxsim("--help"), 0);
  EXPECT_EQ(RunRxsim("--no-such-option"), 2);
  EXPECT_EQ(RunRxsim("--port 70000"), 2);
  EXPECT_EQ(RunRxsim("--product-type not-a-uuid"), 2);
  EXPECT_EQ(RunRxsim("--auth-key 1234"), 2);
  // Exit status 2 marks bad arguments, and 1 a port that cannot be taken.
  EXPECT_EQ(RunRxsim("--port " + std::to_string(board_.port())), 1) << "the port is taken by this test's board";
}

}  // namespace
}  // namespace rxsim_test
