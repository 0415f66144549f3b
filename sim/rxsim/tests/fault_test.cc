// Every fault the control interface can put into the board's answers, each
// observed on the wire once.
#include <chrono>
#include <functional>
#include <string>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

using namespace std::chrono_literals;
using Board = rxsim_testing::RxsimProcess;

// name labels the generated test and its printout, control is the fault command sent before the
// exchange, and observe checks the answer on the wire.
struct FaultCase {
  const char* name;
  const char* control;
  std::function<void(BoardConnection& pc, Board& board)> observe;
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class FaultTest : public BoardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, AnswerCarriesTheFault) {
  BoardConnection pc = Authenticated();
  board_.ControlOk(GetParam().control);
  GetParam().observe(pc, board_);
  // Each case's rule has a count of 1 or 2 that its own exchanges use up, so afterwards no rule is
  // listed.
  EXPECT_EQ(board_.Control("faults").front(), "ok lines=0") << "the fault is used up";
}

// Runs after a faulted answer to show that the next one is plain again: no error and mode 0x1001.
void ExpectPlainModeAnswer(BoardConnection& pc) {
  Answer plain = pc.Exchange(0x0002, 0, 0, {}, 2);
  EXPECT_EQ(plain.header.error, 0);
  EXPECT_EQ(plain.data, BigEndian16(0x1001));
}

const FaultCase kFaults[] = {
    {"WrongVersion", "fault 0x0002 1 version",
     [](BoardConnection& pc, Board&) {
       std::uint16_t id = pc.SendRequest(0x0002, 0, 0, {}, 2);
       Answer answer = pc.ReceiveAnswer();
       EXPECT_EQ(answer.header.version, 0x0102);
       EXPECT_EQ(answer.header.id, id);
       ExpectPlainModeAnswer(pc);
     }},
    {"WrongId", "fault 0x0002 1 id",
     [](BoardConnection& pc, Board&) {
       std::uint16_t id = pc.SendRequest(0x0002, 0, 0, {}, 2);
       Answer answer = pc.ReceiveAnswer();
       // The id is off by one, and the cast keeps the wrap at 16 bits, so 0xFFFF + 1 becomes 0.
       EXPECT_EQ(answer.header.id, static_cast<std::uint16_t>(id + 1));
       EXPECT_EQ(answer.header.command, 0x0002);
       ExpectPlainModeAnswer(pc);
     }},
    {"WrongCommand", "fault 0x0002 1 command",
     [](BoardConnection& pc, Board&) {
       std::uint16_t id = pc.SendRequest(0x0002, 0, 0, {}, 2);
       Answer answer = pc.ReceiveAnswer();
       EXPECT_EQ(answer.header.command, 0x0003);
       EXPECT_EQ(answer.header.id, id);
       ExpectPlainModeAnswer(pc);
     }},
    {"GivenErrorRefusesTheCommand", "fault 0x8021 1 error 0x0105",
     [](BoardConnection& pc, Board&) {
       Answer answer = pc.Exchange(0x8021, 1, 0, Bytes{0xFF, 0xFF});
       EXPECT_EQ(answer.header.error, 0x0105);
       EXPECT_EQ(answer.header.size, 0);
       // The refused write at address 1 leaves the byte there at 0x00.
       EXPECT_EQ(pc.Exchange(0x0022, 1, 0, {}, 1).data, Bytes{0x00}) << "the write was not carried out";
     }},
    {"ExtraDataAfterTheHeader", "fault 0x001F 1 extra 8",
     [](BoardConnection& pc, Board&) {
       Answer answer = pc.Exchange(0x001F);
       EXPECT_EQ(answer.header.size, 8);
       EXPECT_EQ(answer.data, Bytes(8, 0xEE));
       Answer longer = pc.Exchange(0x0002, 0, 0, {}, 2);
       // The extra 8 bytes come only once; the next answer has its normal size of 2.
       EXPECT_EQ(longer.header.size, 2) << "only the next answer";
     }},
    {"ShortHeader", "fault all 1 short 8",
     [](BoardConnection& pc, Board&) {
       std::uint16_t id = pc.SendRequest(0x0002, 0, 0, {}, 2);
       Bytes arrived = pc.ReceiveAvailable(300ms);
       ASSERT_EQ(arrived.size(), 8u);
       // The first 8 header bytes arrive and nothing more: version 0x0101, the id, command 0x0002
       // and size 2, each big-endian, as the expected bytes spell out.
       EXPECT_EQ(arrived, (Bytes{0x01, 0x01, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x00,
                                 0x02, 0x00, 0x02}));
       ExpectPlainModeAnswer(pc);
     }},
    {"Delay", "fault all 1 delay 300",
     [](BoardConnection& pc, Board&) {
       auto start = std::chrono::steady_clock::now();
       Answer answer = pc.Exchange(0x0002, 0, 0, {}, 2);
       // The answer may not arrive sooner than the 300 ms given in the control line.
       EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
       EXPECT_EQ(answer.data, BigEndian16(0x1001));
     }},
    {"NoAnswerButCarriedOut", "fault 0x8021 1 silent",
     [](BoardConnection& pc, Board&) {
       pc.SendRequest(0x8021, 2, 0, Bytes{0x5A, 0xFF});
       // No answer arrives within 300 ms, yet reading address 2 shows that the write took place.
       EXPECT_TRUE(pc.ReceiveAvailable(300ms).empty());
       EXPECT_EQ(pc.Exchange(0x0022, 2, 0, {}, 1).data, Bytes{0x5A});
     }},
    {"CloseTheConnection", "fault all 1 close",
     [](BoardConnection& pc, Board& board) {
       pc.SendRequest(0x0002, 0, 0, {}, 2);
       EXPECT_TRUE(pc.ClosedByBoard());
       BoardConnection next(board.port());
       EXPECT_EQ(next.Authenticate(DefaultKey()).error, 0) << "the next connection is served";
     }},
    {"ChecksumOfAReadUnit", "fault 0x0104 1 checksum",
     [](BoardConnection& pc, Board&) {
       Answer damaged = pc.Exchange(0x0104, 0xFFF80000, 0, {}, 256);
       // The fault adds 1 to the 16-bit sum in param16, and the cast wraps 0xFFFF + 1 to 0; the
       // second read, with the rule used up, matches its data.
       EXPECT_EQ(damaged.header.param16, static_cast<std::uint16_t>(Sum16(damaged.data) + 1));
       Answer again = pc.Exchange(0x0104, 0xFFF80000, 0, {}, 256);
       EXPECT_EQ(again.header.param16, Sum16(again.data));
     }},
    {"ChecksumErrorTwiceThenAccepted", "fault 0x8103 2 checksum",
     [](BoardConnection& pc, Board&) {
       Bytes unit = Pattern(256, 77);
       // The rule count of 2 refuses the first two writes with 0x0206; the third, identical write
       // is accepted.
       EXPECT_EQ(pc.Exchange(0x8103, 0xFFF80100, Sum16(unit), unit).header.error, 0x0206);
       EXPECT_EQ(pc.Exchange(0x0104, 0xFFF80100, 0, {}, 256).data, Bytes(256, 0xFF)) << "refused unit not written";
       EXPECT_EQ(pc.Exchange(0x8103, 0xFFF80100, Sum16(unit), unit).header.error, 0x0206);
       EXPECT_EQ(pc.Exchange(0x8103, 0xFFF80100, Sum16(unit), unit).header.error, 0);
       EXPECT_EQ(pc.Exchange(0x0104, 0xFFF80100, 0, {}, 256).data, unit);
     }},
    {"CorruptReadUnitWithAMatchingChecksum", "fault 0x0104 1 corrupt",
     [](BoardConnection& pc, Board&) {
       Bytes unit = Pattern(256, 5);
       EXPECT_EQ(pc.Exchange(0x8103, 0xFFF80200, Sum16(unit), unit).header.error, 0);
       Answer changed = pc.Exchange(0x0104, 0xFFF80200, 0, {}, 256);
       Bytes expected = unit;
       // The first byte is inverted while param16 still matches the altered data, so only a
       // comparison with what was written finds the change.
       expected[0] = static_cast<std::uint8_t>(~expected[0]);
       EXPECT_EQ(changed.data, expected);
       EXPECT_EQ(changed.header.param16, Sum16(changed.data));
       EXPECT_EQ(pc.Exchange(0x0104, 0xFFF80200, 0, {}, 256).data, unit) << "the flash itself is unchanged";
     }},
};

// Names each generated test after its case, e.g. Kinds/FaultTest.AnswerCarriesTheFault/WrongId.
INSTANTIATE_TEST_SUITE_P(Kinds, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, FaultRulesCountTheirAnswersAndMatchTheirCommand) {
  BoardConnection pc = Authenticated();
  board_.ControlOk("fault 0x0001 2 id");
  board_.ControlOk("fault all 1 version 0x0203");

  pc.SendRequest(0x0002, 0, 0, {}, 2);
  // The 0x0001 rule does not match 0x0002, so only the "all" rule applies, and its explicit
  // version 0x0203 replaces the usual 0x0101.
  EXPECT_EQ(pc.ReceiveAnswer().header.version, 0x0203) << "only the rule for any command matches 0x0002";
  for (int i = 0; i < 2; ++i) {
    std::uint16_t id = pc.SendRequest(0x0001, 0, 0, {}, 4);
    Answer answer = pc.ReceiveAnswer();
    // The first answer used up the "all" rule, so these two carry only the id fault and the plain
    // version.
    EXPECT_EQ(answer.header.id, static_cast<std::uint16_t>(id + 1)) << "answer " << i;
    EXPECT_EQ(answer.header.version, 0x0101);
  }
  // The third 0x0001 answer is plain because the 0x0001 rule's count of 2 is spent.
  EXPECT_EQ(pc.Exchange(0x0001, 0, 0, {}, 4).header.error, 0);
  ExpectPlainModeAnswer(pc);

  board_.ControlOk("fault all 5 silent");
  // "fault clear" removes the silent rule before any answer uses it.
  board_.ControlOk("fault clear");
  ExpectPlainModeAnswer(pc);
}

TEST_F(BoardTest, FaultsReachTheAuthenticationExchange) {
  BoardConnection pc(board_.port());
  board_.ControlOk("fault 0x8FF2 1 error 0xFF06");
  Answer challenge = pc.Exchange(0x0FF1, 0, 0, {}, 32);
  // The digest is computed correctly, so the 0xFF06 comes from the fault rule alone.
  EXPECT_EQ(pc.Exchange(0x8FF2, 0, 0, ChallengeDigest(challenge.data, DefaultKey())).header.error, 0xFF06);
  // The refused digest leaves the connection unauthenticated, so later commands are refused too.
  EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).header.error, 0xFF06) << "a refused exchange does not authenticate";
}

}  // namespace
}  // namespace rxsim_test
