// The control interface: what the board received, the mode, memory, serial
// input, and the sub channel's event records and raw data.
#include <chrono>
#include <thread>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

using namespace std::chrono_literals;

TEST_F(BoardTest, ReceivedReportShowsHeaderFieldsDataAndSocketReads) {
  {
    BoardConnection pc = Authenticated();
    // Received() reports only what came since the last call, so the opening shows just the
    // authentication: the connection, the 0x0FF1 challenge request and the 0x8FF2 digest request.
    std::vector<rxsim_testing::ReceivedLine> opening = board_.Received();
    ASSERT_EQ(opening.size(), 3u);
    EXPECT_EQ(opening[0].kind, "connect");
    EXPECT_EQ(opening[1].Number("command"), 0x0FF1u);
    EXPECT_EQ(opening[1].Number("size"), 32u) << "Size of the challenge request is the 32 bytes asked for";
    EXPECT_EQ(opening[2].Number("command"), 0x8FF2u);

    std::uint16_t id = pc.SendRequest(0x8012, 0x100, 0x0001, Bytes{0x11, 0x22, 0x33, 0x44});
    pc.ReceiveAnswer();
    auto requests = board_.ReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.Number("version"), 0x0101u);
    EXPECT_EQ(request.Number("id"), id);
    EXPECT_EQ(request.Number("command"), 0x8012u);
    EXPECT_EQ(request.Number("size"), 4u);
    EXPECT_EQ(request.Number("param32"), 0x100u);
    EXPECT_EQ(request.Number("param16"), 1u);
    EXPECT_EQ(request.Number("error"), 0u);
    // A single recv of 20 bytes: a 16-byte header plus the 4 data bytes, which were sent in one
    // piece.
    EXPECT_EQ(request.Reads(), (std::vector<std::size_t>{20}));
    EXPECT_EQ(request.Data(), (Bytes{0x11, 0x22, 0x33, 0x44}));

    // 3000 bytes sent as a LAN PC does: a first block of 1460 bytes (header
    // and 1444 data bytes), then the remaining 1556.
    Bytes data = Pattern(3000, 1);
    Header h;
    h.id = pc.NextId();
    h.command = 0x8012;
    h.size = 3000;
    // The header is built by hand so that the request can go out in two separate pieces.
    Bytes first = EncodeHeader(h);
    first.insert(first.end(), data.begin(), data.begin() + 1444);
    pc.Send(first);
    // Give the board time to read the first block on its own; TCP keeps no
    // boundaries, so blocks that are both waiting arrive as one read.
    std::this_thread::sleep_for(100ms);
    pc.Send(Bytes(data.begin() + 1444, data.end()));
    EXPECT_EQ(pc.ReceiveAnswer().header.error, 0);
    requests = board_.ReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // 1460 is the 16-byte header plus 1444 data bytes, and 1444 + 1556 = 3000.
    EXPECT_EQ(requests[0].Reads(), (std::vector<std::size_t>{1460, 1556}));
    EXPECT_EQ(requests[0].Data(), data);
  }
  // The board notes the PC's close as soon as it sees it.
  std::vector<rxsim_testing::ReceivedLine> closing;
  // The board notices the close on its own schedule, so this asks every 10 ms, for up to 5 s,
  // until a line appears.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; closing.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    closing = board_.Received();
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].kind, "close");
  // Number 1 is the only connection this test opened; the opening lines were already consumed, so
  // the close is the one line left.
  EXPECT_EQ(closing[0].Number("conn"), 1u);
}

TEST_F(BoardTest, ModeSetThroughControlIsWhatTheBoardReports) {
  BoardConnection pc = Authenticated();
  const std::pair<const char*, std::uint16_t> modes[] = {
      {"flash", 0x1002}, {"user-boot", 0x100F}, {"0x1234", 0x1234}, {"normal", 0x1001}};
  // The last entry sets "normal" again, and "0x1234" shows that a bare number is taken as the mode
  // code itself.
  for (auto [name, code] : modes) {
    board_.ControlOk(std::string("mode ") + name);
    EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).data, BigEndian16(code)) << name;
  }
  // An unknown mode name gets an "error" reply, which Control returns without throwing, unlike
  // ControlOk.
  EXPECT_EQ(board_.Control("mode sideways").front().substr(0, 5), "error");
}

TEST(BoardStartModeTest, ModeOptionChoosesTheModeAtStart) {
  rxsim_testing::RxsimProcess board({"--mode", "user-boot", "--firmware-version", "0x02030405"});
  BoardConnection pc(board.port());
  ASSERT_EQ(pc.Authenticate(DefaultKey()).error, 0);
  EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).data, BigEndian16(0x100F));
  // Command 0x0001 returns the firmware version given on the command line, as four big-endian
  // bytes.
  EXPECT_EQ(pc.Exchange(0x0001, 0, 0, {}, 4).data, BigEndian32(0x02030405));
}

TEST_F(BoardTest, ControlReadsAndWritesTheMemoryThePcSees) {
  BoardConnection pc = Authenticated();
  board_.ControlOk("write 0x200 deadbeef");
  // Memory written by control shows up in the PC's read, and the PC's write at 0x300 reads back
  // through control as lowercase hex.
  EXPECT_EQ(pc.Exchange(0x0013, 0x200, 0, {}, 4).data, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  pc.Exchange(0x8012, 0x300, 0, Bytes{0x01, 0xFE});
  EXPECT_EQ(board_.ControlOk("read 0x300 2"), "01fe");

  board_.ControlOk("write 0x00100100 0102");
  // A 0 from the blank check means the unit holds data; the rest of the read unit after the two
  // written bytes stays 0xFF.
  EXPECT_EQ(pc.Exchange(0x0017, 0x00100100, 0, {}, 2).data, BigEndian16(0)) << "a written unit is not blank";
  Answer unit = pc.Exchange(0x0015, 0x00100100, 0, {}, 128);
  EXPECT_EQ(Bytes(unit.data.begin(), unit.data.begin() + 3), (Bytes{0x01, 0x02, 0xFF}));
  board_.ControlOk("erase 38");
  EXPECT_EQ(pc.Exchange(0x0017, 0x00100100, 0, {}, 2).data, BigEndian16(1));
  EXPECT_EQ(board_.ControlOk("read 0xFFFFFFFE 2"), "ffff");

  // Two bytes from 0x0001FFFF would reach 0x00020000, which the board rejects.
  EXPECT_EQ(board_.Control("read 0x0001FFFF 2").front().substr(0, 5), "error") << "crosses the end of RAM";
  EXPECT_EQ(board_.Control("erase 54").front().substr(0, 5), "error");
}

TEST_F(BoardTest, SerialInputFromOutsideIsReceivedOnItsChannel) {
  BoardConnection pc = Authenticated();
  board_.ControlOk("serial-input 3 414243");
  EXPECT_EQ(pc.Exchange(0x0074, 0, 3, {}, 16).data, (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(board_.Control("serial-input 7 41").front().substr(0, 5), "error");
}

TEST_F(BoardTest, EventRecordsFlowOnTheSubChannelWhileNotificationIsOn) {
  BoardConnection pc = Authenticated();
  // Before 0x0081 turns notification on, the event control is refused with this exact text.
  EXPECT_EQ(board_.Control("event 1 2 3").front(), "error event notification is off");

  EXPECT_EQ(pc.Exchange(0x0081).header.error, 0);
  BoardConnection sub(board_.subChannelPort());
  Bytes setting(104, 0);
  setting[3] = 0x10;  // A/D compare event 0
  EXPECT_EQ(pc.Exchange(0x8083, 0, 0, setting).header.error, 0);
  // A 104-byte setting is accepted and a 100-byte one is refused with 0x0010.
  EXPECT_EQ(pc.Exchange(0x8083, 0, 0, Bytes(100, 0)).header.error, 0x0010);

  // The last argument asks for two records; each is a 16-byte header with size 12, followed by 5,
  // 0x10 and 0xFFFFFFFF as big-endian words at offsets 16, 20 and 24.
  board_.ControlOk("event 5 0x10 0xFFFFFFFF 2");
  auto records = sub.Receive(2 * 28);
  ASSERT_TRUE(records.has_value());
  for (int i = 0; i < 2; ++i) {
    std::span<const std::uint8_t> record(records->data() + 28 * i, 28);
    Header h = DecodeHeader(record);
    EXPECT_EQ(h.version, 0x0101);
    EXPECT_EQ(h.command, 0x0084);
    EXPECT_EQ(h.size, 12);
    EXPECT_EQ(ReadBigEndian32(record, 16), 5u);
    EXPECT_EQ(ReadBigEndian32(record, 20), 0x10u);
    EXPECT_EQ(ReadBigEndian32(record, 24), 0xFFFFFFFFu);
  }

  // 0x0082 turns notification off again, so the control is refused as at the start.
  EXPECT_EQ(pc.Exchange(0x0082).header.error, 0);
  EXPECT_EQ(board_.Control("event 1 2 3").front(), "error event notification is off");
}

TEST_F(BoardTest, RawSubChannelDataNeedsOnlyTheConnection) {
  // There is no Authenticated() call: the sub channel carries raw data without the main
  // connection's authentication.
  BoardConnection sub(board_.subChannelPort());
  board_.ControlOk("sub-burst 1000");
  auto burst = sub.Receive(1000);
  ASSERT_TRUE(burst.has_value());
  // Byte i of the burst is i truncated to 8 bits, so the pattern restarts every 256 bytes.
  for (std::size_t i = 0; i < burst->size(); ++i) ASSERT_EQ((*burst)[i], static_cast<std::uint8_t>(i)) << i;
  board_.ControlOk("sub-send 0a0b0c");
  EXPECT_EQ(sub.Receive(3), (Bytes{0x0A, 0x0B, 0x0C}));
}

TEST_F(BoardTest, SubChannelEndsWithTheMainConnection) {
  // std::optional lets the test close the main connection while the sub channel stays open.
  std::optional<BoardConnection> pc(Authenticated());
  BoardConnection sub(board_.subChannelPort());
  board_.ControlOk("sub-send 00");  // waits until the board has taken the connection
  ASSERT_TRUE(sub.Receive(1).has_value());
  pc.reset();
  EXPECT_TRUE(sub.ClosedByBoard());
}

}  // namespace
}  // namespace rxsim_test
