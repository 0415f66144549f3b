// The board's I/O functions and basic commands, through the command protocol.
#include <cmath>
#include <string>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

// Drives the board's functions (PWM timers, DAC, software counters, serial channels, digital ports
// and RAM) through an authenticated connection, and checks both each answer and the state that
// later reads give back. Each test opens its own connection with Authenticated() from the
// BoardTest fixture. It sends requests with Exchange(command, param32, param16, data, asked size)
// and inspects the answer's header and data. Requests that carry data use commands with bit 0x8000
// set, so most tests pair such a write with the matching read to show what the board kept.
// Refusals come back as error 0x0010 and unknown commands as 0x0011.
struct AnswerSizeCase {
  const char* name;
  std::uint16_t command;
  std::uint32_t param32;
  std::uint16_t param16;
  std::size_t size;
  friend void PrintTo(const AnswerSizeCase& c, std::ostream* out) { *out << c.name; }
};

class AnswerSizeTest : public BoardTest, public ::testing::WithParamInterface<AnswerSizeCase> {};

// The PC reads exactly what the answer's Size announces; each reading
// command answers with the size its table gives, whatever the PC asked.
TEST_P(AnswerSizeTest, ReadingCommandAnswersWithItsTableSize) {
  const AnswerSizeCase& c = GetParam();
  BoardConnection pc = Authenticated();
  // Asks for 64 bytes, more than any case expects, so a matching size shows the board answered
  // with its own length rather than the length requested.
  Answer answer = pc.Exchange(c.command, c.param32, c.param16, {}, 64);
  EXPECT_EQ(answer.header.error, 0);
  EXPECT_EQ(answer.header.size, c.size);
  EXPECT_EQ(answer.data.size(), c.size);
}

// The mask cases show how sizes scale. DAC reads take 2 bytes per selected channel (0x0002 gives
// 2, 0x0003 gives 4). Counter reads take 4 bytes per set bit of the low byte (0x0080 gives 4,
// 0x00FF gives 32).
INSTANTIATE_TEST_SUITE_P(Commands, AnswerSizeTest,
                         ::testing::Values(AnswerSizeCase{"FirmwareVersion", 0x0001, 0, 0, 4},
                                           AnswerSizeCase{"OperationMode", 0x0002, 0, 0, 2},
                                           AnswerSizeCase{"HardwareStatus", 0x0003, 0, 0, 4},
                                           AnswerSizeCase{"BlankTest", 0x0017, 0x00100000, 0, 2},
                                           AnswerSizeCase{"PortRead", 0x0022, 3, 0, 1},
                                           AnswerSizeCase{"DacReadOne", 0x0043, 0, 0x0002, 2},
                                           AnswerSizeCase{"DacReadBoth", 0x0043, 0, 0x0003, 4},
                                           AnswerSizeCase{"DacCount", 0x0046, 0, 0x0001, 4},
                                           AnswerSizeCase{"TimerStatus", 0x0055, 0, 0, 4},
                                           AnswerSizeCase{"TimerCountOne", 0x0057, 0, 0x0040, 2},
                                           AnswerSizeCase{"TimerCountAll", 0x0057, 0, 0xC7C7, 16},
                                           AnswerSizeCase{"TimerPulses", 0x0059, 0, 0x0100, 4},
                                           AnswerSizeCase{"CounterOne", 0x0065, 0, 0x0080, 4},
                                           AnswerSizeCase{"CounterAll", 0x0065, 0, 0x00FF, 32},
                                           AnswerSizeCase{"SerialStatus", 0x0072, 0, 6, 3},
                                           AnswerSizeCase{"BlankAddress", 0x0106, 0, 38, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds the 64-byte PWM request from big-endian doubles: the count clock at byte 0, frequency at
// 8, duty at 16 and phase at 48.
Bytes PwmBlock(double clock, double frequency, double duty, double phase) {
  Bytes block(64, 0xA5);  // bytes the PC leaves unset come back as they went
  PutBigEndianDouble(block, 0, clock);
  PutBigEndianDouble(block, 8, frequency);
  PutBigEndianDouble(block, 16, duty);
  PutBigEndianDouble(block, 48, phase);
  return block;
}

TEST_F(BoardTest, PwmIsAppliedInWholeCountsOfTheCountClock) {
  BoardConnection pc = Authenticated();
  // 1 MHz / 2995 Hz is 333.9 counts: the board runs the nearest whole
  // number, 334 counts (2994.0 Hz); duty 0.3 becomes 100 of them and phase
  // -0.3 becomes -100.
  Bytes request = PwmBlock(1e6, 2995, 0.3, -0.3);
  // param16 is a timer channel mask. The answer is the whole block, with frequency, duty and phase
  // replaced by the values actually applied.
  Answer answer = pc.Exchange(0x8052, 0, 0x0004, request);
  ASSERT_EQ(answer.header.error, 0);
  ASSERT_EQ(answer.data.size(), 64u);
  // 1e6 / 334 is about 2994.01 Hz. Duty and phase come back as fractions of the same 334-count
  // period, 100/334 each in size.
  EXPECT_DOUBLE_EQ(ReadBigEndianDouble(answer.data, 8), 1e6 / 334);
  EXPECT_DOUBLE_EQ(ReadBigEndianDouble(answer.data, 16), 100.0 / 334);
  EXPECT_DOUBLE_EQ(ReadBigEndianDouble(answer.data, 48), -100.0 / 334);
  // The clock is echoed unchanged, so it is compared exactly rather than with EXPECT_DOUBLE_EQ.
  EXPECT_EQ(ReadBigEndianDouble(answer.data, 0), 1e6);
  EXPECT_EQ(Bytes(answer.data.begin() + 24, answer.data.begin() + 48), Bytes(24, 0xA5));
  EXPECT_EQ(Bytes(answer.data.begin() + 56, answer.data.end()), Bytes(8, 0xA5));

  // A period longer than the 16-bit counter holds runs at its longest.
  Answer slowest = pc.Exchange(0x8052, 0, 0x0004, PwmBlock(48e6, 1, 0.5, 0));
  // 1 Hz at 48 MHz would need 48,000,000 counts. Clamped to 65536 counts, the period gives about
  // 732.4 Hz.
  EXPECT_DOUBLE_EQ(ReadBigEndianDouble(slowest.data, 8), 48e6 / 65536);
}

TEST_F(BoardTest, PwmOutsideWhatTheTimerCanDoIsRefused) {
  BoardConnection pc = Authenticated();
  // Each block breaks one limit: a frequency just above 3 MHz, a zero or negative frequency, duty
  // above 1, phase below -1, a zero clock, or a NaN frequency. NaN compares false against any
  // bound, so it gets its own case.
  for (const Bytes& request : {PwmBlock(48e6, 3000000.5, 0.5, 0), PwmBlock(48e6, 0, 0.5, 0),
                               PwmBlock(48e6, -5, 0.5, 0), PwmBlock(48e6, 1000, 1.5, 0),
                               PwmBlock(48e6, 1000, 0.5, -1.5), PwmBlock(0, 1000, 0.5, 0),
                               PwmBlock(48e6, std::nan(""), 0.5, 0)})
    EXPECT_EQ(pc.Exchange(0x8052, 0, 0x0001, request).header.error, 0x0010);
  EXPECT_EQ(pc.Exchange(0x8052, 0, 0x0038, PwmBlock(48e6, 1000, 0.5, 0)).header.error, 0x0010)
      << "no timer channel in the mask";
  // 3 MHz at 48 MHz is exactly 16 counts, and duty 1.0 and phase -1.0 sit on the inclusive ends of
  // their ranges.
  EXPECT_EQ(pc.Exchange(0x8052, 0, 0x0001, PwmBlock(48e6, 3000000, 1.0, -1.0)).header.error, 0)
      << "the limits themselves are accepted";
}

TEST_F(BoardTest, TimerKeepsCountsPulsesAndRunningChannels) {
  BoardConnection pc = Authenticated();
  // Eight big-endian 16-bit counts 0x1000..0x1007 make 16 bytes, the size that mask 0xC7C7 reads
  // back.
  Bytes eight;
  for (std::uint16_t i = 0; i < 8; ++i) {
    Bytes value = BigEndian16(static_cast<std::uint16_t>(0x1000 + i));
    eight.insert(eight.end(), value.begin(), value.end());
  }
  EXPECT_EQ(pc.Exchange(0x8056, 0, 0xC7C7, eight).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0057, 0, 0xC7C7, {}, 16).data, eight);
  // A single-channel write changes only that channel's count, which reads back as 2 bytes.
  EXPECT_EQ(pc.Exchange(0x8056, 0, 0x0002, BigEndian16(0xBEEF)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0057, 0, 0x0002, {}, 2).data, BigEndian16(0xBEEF));
  EXPECT_EQ(pc.Exchange(0x8056, 0, 0x0038, BigEndian16(1)).header.error, 0x0010);

  // Pulse counts are 32-bit values, set and read here with mask 0x4000.
  EXPECT_EQ(pc.Exchange(0x8058, 0, 0x4000, BigEndian32(1234567)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0059, 0, 0x4000, {}, 4).data, BigEndian32(1234567));

  // Starting mask 0x0101 and then stopping 0x0001 leaves only 0x0100 in the 32-bit running word,
  // so each mask bit starts or stops its own channel.
  EXPECT_EQ(pc.Exchange(0x0053, 0, 0x0101).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0054, 0, 0x0001).header.error, 0);
  EXPECT_EQ(ReadBigEndian32(pc.Exchange(0x0055, 0, 0, {}, 4).data), 0x0100u);
  // Command 0x001F takes no parameters and clears the whole running word.
  EXPECT_EQ(pc.Exchange(0x001F).header.error, 0);
  EXPECT_EQ(ReadBigEndian32(pc.Exchange(0x0055, 0, 0, {}, 4).data), 0u) << "abort stops every channel";
}

// Packs a 20-byte DAC mode: a big-endian double frequency at byte 0, then the three 32-bit words
// at 8, 12 and 16 in the order sixth, fifth, fourth.
Bytes DacMode(double frequency, std::uint32_t sixth, std::uint32_t fifth, std::uint32_t fourth) {
  Bytes block(20);
  PutBigEndianDouble(block, 0, frequency);
  Bytes words[3] = {BigEndian32(sixth), BigEndian32(fifth), BigEndian32(fourth)};
  for (int i = 0; i < 3; ++i) std::copy(words[i].begin(), words[i].end(), block.begin() + 8 + 4 * i);
  return block;
}

TEST_F(BoardTest, DacEchoesItsModeWithTheAppliedFrequency) {
  BoardConnection pc = Authenticated();
  // 48 MHz / 6.5 kHz is 7384.6 counts: 7385 counts run at 6499.66 Hz.
  Answer mode = pc.Exchange(0x8041, 0, 0x0001, DacMode(6500, 11, 22, 33));
  ASSERT_EQ(mode.header.error, 0);
  ASSERT_EQ(mode.data.size(), 20u);
  // 48e6 / 7385 is about 6499.66, the frequency the board reports in place of the 6500 asked.
  EXPECT_DOUBLE_EQ(ReadBigEndianDouble(mode.data, 0), 48e6 / 7385);
  Bytes sent = DacMode(6500, 11, 22, 33);
  EXPECT_EQ(Bytes(mode.data.begin() + 8, mode.data.end()), Bytes(sent.begin() + 8, sent.end()))
      << "the three 32-bit fields come back as sent";
  // 100 kHz divides 48 MHz into exactly 480 counts, and 0 is accepted and echoed as 0, so both
  // come back unchanged.
  EXPECT_EQ(ReadBigEndianDouble(pc.Exchange(0x8041, 0, 0x0002, DacMode(100000, 0, 1, 0)).data, 0), 100000.0);
  EXPECT_EQ(ReadBigEndianDouble(pc.Exchange(0x8041, 0, 0x0002, DacMode(0, 0, 0, 0)).data, 0), 0.0);
  // Three modes are refused: just above 100 kHz, a 1000 Hz mode with all three words zero on
  // channel 0x0001, and any mode on mask 0x0004, which lies outside the two channels that 0x0003
  // covers.
  EXPECT_EQ(pc.Exchange(0x8041, 0, 0x0001, DacMode(100000.5, 0, 1, 0)).header.error, 0x0010);
  EXPECT_EQ(pc.Exchange(0x8041, 0, 0x0001, DacMode(1000, 0, 0, 0)).header.error, 0x0010);
  EXPECT_EQ(pc.Exchange(0x8041, 0, 0x0004, DacMode(1000, 0, 1, 0)).header.error, 0x0010);

  // 22 is the middle word of the last mode that channel 0x0001 accepted (6500, 11, 22, 33). The
  // refused modes after it left it unchanged.
  EXPECT_EQ(ReadBigEndian32(pc.Exchange(0x0046, 0, 0x0001, {}, 4).data), 22u)
      << "remaining conversions as set";

  // Two big-endian 16-bit values, channel bit 0 first. Mask 0x0003 writes both, and mask 0x0002
  // alone reads back the second pair, 0x0FED.
  Bytes both = {0x01, 0x23, 0x0F, 0xED};
  EXPECT_EQ(pc.Exchange(0x8042, 0, 0x0003, both).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0043, 0, 0x0003, {}, 4).data, both);
  EXPECT_EQ(pc.Exchange(0x0043, 0, 0x0002, {}, 2).data, (Bytes{0x0F, 0xED}));
  EXPECT_EQ(pc.Exchange(0x8042, 0, 0x0002, both).header.error, 0x0010) << "one channel takes 2 bytes";
}

TEST_F(BoardTest, SoftwareCountersKeepTheirCounts) {
  BoardConnection pc = Authenticated();
  // Eight 32-bit counts, with counter i holding 0x01000000 * i + 5, so they differ in their top
  // byte and all end in 5.
  Bytes all;
  for (std::uint32_t i = 0; i < 8; ++i) {
    Bytes count = BigEndian32(0x01000000u * i + 5);
    all.insert(all.end(), count.begin(), count.end());
  }
  // Each set bit of the low mask byte picks one counter: 0x00FF covers all eight (32 bytes) and
  // 0x0080 only the last.
  EXPECT_EQ(pc.Exchange(0x8061, 0, 0x00FF, BigEndian16(2)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x8064, 0, 0x00FF, all).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0065, 0, 0x00FF, {}, 32).data, all);
  EXPECT_EQ(pc.Exchange(0x8064, 0, 0x0080, BigEndian32(99)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0065, 0, 0x0080, {}, 4).data, BigEndian32(99));
  // Counter 0 still holds 5 after counter 7 was overwritten, so a single-counter write touches no
  // other counter.
  EXPECT_EQ(pc.Exchange(0x0065, 0, 0x0001, {}, 4).data, BigEndian32(5));
  // Bit 0x0100 lies past the eight counters and is refused by both the write and 0x0063.
  EXPECT_EQ(pc.Exchange(0x8064, 0, 0x0100, BigEndian32(1)).header.error, 0x0010);
  EXPECT_EQ(pc.Exchange(0x0062, 0, 0x0001).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0063, 0, 0x0100).header.error, 0x0010);
}

TEST_F(BoardTest, SerialChannelGivesBackWhatWasSentOnIt) {
  BoardConnection pc = Authenticated();
  Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  // Channel 2 gets a 12-byte mode of zeros before it is used.
  EXPECT_EQ(pc.Exchange(0x8071, 0, 2, Bytes(12, 0)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x8073, 0, 2, hello).header.error, 0);
  // The status is three bytes: a big-endian 16-bit count of bytes waiting (5 here), then a byte
  // that stays 0 until an overrun.
  Answer status = pc.Exchange(0x0072, 0, 2, {}, 3);
  EXPECT_EQ(status.data, (Bytes{0x00, 0x05, 0x00}));
  // Reads return no more than was asked and no more than is waiting. Here that is 3 of the 5, then
  // the last 2 although 10 were asked, then an empty answer.
  EXPECT_EQ(pc.Exchange(0x0074, 0, 2, {}, 3).data, (Bytes{'h', 'e', 'l'}));
  EXPECT_EQ(pc.Exchange(0x0074, 0, 2, {}, 10).data, (Bytes{'l', 'o'}));
  EXPECT_EQ(pc.Exchange(0x0074, 0, 2, {}, 10).header.size, 0);
  EXPECT_EQ(pc.Exchange(0x0074, 0, 3, {}, 10).header.size, 0) << "channels are separate";

  EXPECT_EQ(pc.Exchange(0x8073, 0, 4, hello).header.error, 0) << "channel 4 sends";
  EXPECT_EQ(pc.Exchange(0x8071, 0, 4, Bytes(12, 0)).header.error, 0x0010) << "but takes no mode";
  // Channel 7 is refused for sending as well.
  EXPECT_EQ(pc.Exchange(0x8073, 0, 7, hello).header.error, 0x0010);

  // More than the receive buffer holds: the rest is lost and the status
  // reports the overrun once.
  Bytes flood(5000, 0x42);
  EXPECT_EQ(pc.Exchange(0x8073, 0, 1, flood).header.error, 0);
  // 5000 bytes leave 0x1000 (4096) waiting with the overrun byte set. The next status shows the
  // flag cleared while the 4096 bytes stay.
  EXPECT_EQ(pc.Exchange(0x0072, 0, 1, {}, 3).data, (Bytes{0x10, 0x00, 0x01}));
  EXPECT_EQ(pc.Exchange(0x0072, 0, 1, {}, 3).data, (Bytes{0x10, 0x00, 0x00}));
}

TEST_F(BoardTest, PortWritesChangeOnlyTheMaskedBits) {
  BoardConnection pc = Authenticated();
  // The data is {value, mask}, and only bits set in the mask take the value's bits. Worked
  // through: 0xAA under 0xF0 gives 0xA0; 0x55 under 0x0F adds 0x05, giving 0xA5; 0x00 under 0x30
  // clears bits 4 and 5 of 0xA5, leaving 0x85.
  EXPECT_EQ(pc.Exchange(0x8021, 5, 0, Bytes{0xAA, 0xF0}).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0022, 5, 0, {}, 1).data, Bytes{0xA0});
  EXPECT_EQ(pc.Exchange(0x8021, 5, 0, Bytes{0x55, 0x0F}).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0022, 5, 0, {}, 1).data, Bytes{0xA5});
  EXPECT_EQ(pc.Exchange(0x8021, 5, 0, Bytes{0x00, 0x30}).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0022, 5, 0, {}, 1).data, Bytes{0x85}) << "masked bits are cleared too";
  EXPECT_EQ(pc.Exchange(0x0022, 6, 0, {}, 1).data, Bytes{0x00}) << "ports are separate";
  // param32 carries the port number, and port 256 is refused.
  EXPECT_EQ(pc.Exchange(0x8021, 256, 0, Bytes{0xFF, 0xFF}).header.error, 0x0010);

  // Command 0x8011 with four zero bytes reinitialises the board, which returns port 5 to 0.
  EXPECT_EQ(pc.Exchange(0x8011, 0, 0, BigEndian32(0)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0022, 5, 0, {}, 1).data, Bytes{0x00}) << "initialising resets the functions";
}

TEST_F(BoardTest, RamKeepsWhatIsWrittenAcrossLargeTransfers) {
  BoardConnection pc = Authenticated();
  // The address travels in param32. The 3000-byte block at 0x1F000 ends at 0x1FBB8.
  Bytes block = Pattern(3000, 17);
  EXPECT_EQ(pc.Exchange(0x8012, 0x1F000, 0, block).header.error, 0);
  Answer back = pc.Exchange(0x0013, 0x1F000, 0, {}, 3000);
  EXPECT_EQ(back.header.error, 0);
  EXPECT_EQ(back.data, block);
  // 0x1FF00 plus 3000 bytes reaches past the end that the 0x1F000 write stayed within, and the
  // two-byte read at 0x1FFFF is refused as well.
  EXPECT_EQ(pc.Exchange(0x8012, 0x1FF00, 0, block).header.error, 0x0010) << "runs past the RAM";
  EXPECT_EQ(pc.Exchange(0x0013, 0x1FFFF, 0, {}, 2).header.error, 0x0010);
}

TEST_F(BoardTest, UnknownCommandIsAnsweredAsNotSupported) {
  BoardConnection pc = Authenticated();
  // None of 0x0099, 0x0084 and 0x8099 is a known command. The one with bit 0x8000 set is sent with
  // 3 data bytes.
  for (std::uint16_t command : {0x0099, 0x0084, 0x8099}) {
    Answer answer = pc.Exchange(command, 0, 0, command & 0x8000 ? Bytes{1, 2, 3} : Bytes{}, 0);
    EXPECT_EQ(answer.header.error, 0x0011) << std::hex << command;
    EXPECT_EQ(answer.header.size, 0);
  }
  // Had the board not consumed the 3 data bytes of 0x8099, this next header would be misread and
  // the mode query would fail.
  EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).header.error, 0) << "still in step with the stream";
}

}  // namespace
}  // namespace rxsim_test
