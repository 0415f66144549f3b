// Code flash, data flash and the product information record as a PC sees
// them through the flash and data-flash commands.
#include <cstdio>
#include <string>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

// Checks code flash, data flash and the product-information record through the PC command
// protocol, using the board's control channel to seed and inspect raw memory directly. Code-flash
// units are 256 bytes and data-flash units 128 bytes, each aligned to its size. 0x8103 writes
// carry a Sum16 checksum in param16 that the board checks before storing. Data flash spans
// 0x00100000 up to 0x00108000 in 2 KiB blocks numbered 38..53, with block n starting at 0x00100000
// + (n - 38) * 0x800. A data-flash unit counts as blank until it is written, whatever it holds,
// and erasing its block by number makes it blank again.
std::string HexOf(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Reads length bytes at address over the control channel. The reply is compared as a hex string of
// 2 * length characters.
std::string ReadThroughControl(rxsim_testing::RxsimProcess& board, std::uint32_t address, std::uint32_t length) {
  return board.ControlOk("read " + std::to_string(address) + " " + std::to_string(length));
}

struct EraseBlockCase {
  unsigned blockNumber;
  const char* name;  // as the PC's messages show it
  std::uint32_t first;
  std::uint32_t size;
  friend void PrintTo(const EraseBlockCase& c, std::ostream* out) { *out << c.name; }
};

class CodeFlashBlockTest : public BoardTest, public ::testing::WithParamInterface<EraseBlockCase> {};

// Fills the area around a block with zeros, erases the block by number and
// checks that exactly the block's bytes came back to 0xFF.
TEST_P(CodeFlashBlockTest, EraseClearsExactlyTheBlock) {
  const EraseBlockCase& block = GetParam();
  // Seeds 0x100 bytes of zeros on each side of the block where the address space allows, so an
  // erase that spilled over an edge would show as 0xFF there.
  const std::uint32_t margin = 0x100;
  // EB37 starts the code flash at 0xFFF80000, so it gets no margin below and below stays equal to
  // first.
  std::uint32_t below = block.first >= 0xFFF80000u + margin ? block.first - margin : block.first;
  // Computed in 64 bits because EB00 ends at 0x100000000, which does not fit in 32 bits. For that
  // block aboveSize is 0, since end + 0x100 passes 4 GiB.
  std::uint64_t end = std::uint64_t{block.first} + block.size;
  std::uint32_t aboveSize = end + margin <= 0x100000000ull ? margin : 0;
  // Worked for EB01: below is 0xFFFFDF00, and the zeros cover 0x100 + 0x1000 + 0x100 = 0x1200
  // bytes, up to 0xFFFFF100.
  board_.ControlOk("write " + std::to_string(below) + " " +
                   HexOf(Bytes(block.first - below + block.size + aboveSize, 0x00)));

  BoardConnection pc = Authenticated();
  // The block number travels in param16. Numbers fall as addresses rise, from 37 at 0xFFFFF000
  // down to 0 at 0xFFF80000.
  EXPECT_EQ(pc.Exchange(0x0105, 0, static_cast<std::uint16_t>(block.blockNumber)).header.error, 0) << block.name;

  // Erased bytes read back as 'ff' pairs, so the expected string is 2 * size 'f' characters.
  EXPECT_EQ(ReadThroughControl(board_, block.first, block.size), std::string(2 * block.size, 'f')) << block.name;
  if (below != block.first) {
    EXPECT_EQ(ReadThroughControl(board_, below, margin), std::string(2 * margin, '0')) << "below " << block.name;
  }
  if (aboveSize != 0) {
    EXPECT_EQ(ReadThroughControl(board_, static_cast<std::uint32_t>(end), margin), std::string(2 * margin, '0'))
        << "above " << block.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Geometry, CodeFlashBlockTest,
                         ::testing::Values(EraseBlockCase{37, "EB00", 0xFFFFF000, 0x1000},
                                           EraseBlockCase{36, "EB01", 0xFFFFE000, 0x1000},
                                           EraseBlockCase{30, "EB07", 0xFFFF8000, 0x1000},
                                           EraseBlockCase{29, "EB08", 0xFFFF4000, 0x4000},
                                           EraseBlockCase{1, "EB36", 0xFFF84000, 0x4000},
                                           EraseBlockCase{0, "EB37", 0xFFF80000, 0x4000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, CodeFlashWritesOnlyClearBitsUntilErased) {
  BoardConnection pc = Authenticated();
  const std::uint32_t unit = 0xFFF84100;  // in EB36 (block number 1)
  // Programming only clears bits, so 0xF0 and then 0x3C over the same unit leaves 0xF0 & 0x3C =
  // 0x30.
  Bytes first(256, 0xF0), second(256, 0x3C);
  EXPECT_EQ(pc.Exchange(0x8103, unit, Sum16(first), first).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x8103, unit, Sum16(second), second).header.error, 0);
  Answer combined = pc.Exchange(0x0104, unit, 0, {}, 256);
  EXPECT_EQ(combined.data, Bytes(256, 0x30));
  // The read answer carries the Sum16 of the returned data in param16.
  EXPECT_EQ(combined.header.param16, Sum16(Bytes(256, 0x30)));

  // Erasing block 1 by number restores every byte of the unit to 0xFF.
  EXPECT_EQ(pc.Exchange(0x0105, 0, 1).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0104, unit, 0, {}, 256).data, Bytes(256, 0xFF));
}

TEST_F(BoardTest, UnitWithAWrongChecksumIsRefusedAndNotWritten) {
  BoardConnection pc = Authenticated();
  Bytes unit = Pattern(256, 9);
  // A checksum one above the true Sum16 is answered with 0x0206 and no data, and the unit at
  // 0xFFFF0000 stays erased.
  Answer refused = pc.Exchange(0x8103, 0xFFFF0000, static_cast<std::uint16_t>(Sum16(unit) + 1), unit);
  EXPECT_EQ(refused.header.error, 0x0206);
  EXPECT_EQ(refused.header.size, 0);
  EXPECT_EQ(pc.Exchange(0x0104, 0xFFFF0000, 0, {}, 256).data, Bytes(256, 0xFF));

  Bytes dataUnit = Pattern(128, 1);
  // The same check applies to a 128-byte data-flash unit written with 0x8103, and the blank test
  // still reports 1 for that unit.
  EXPECT_EQ(pc.Exchange(0x8103, 0x00100800, static_cast<std::uint16_t>(Sum16(dataUnit) ^ 1), dataUnit).header.error,
            0x0206);
  EXPECT_EQ(pc.Exchange(0x0017, 0x00100800, 0, {}, 2).data, BigEndian16(1)) << "the unit must still be blank";
}

struct UnitCase {
  const char* name;
  std::uint16_t command;
  std::uint32_t address;
  std::uint16_t size;
  friend void PrintTo(const UnitCase& c, std::ostream* out) { *out << c.name; }
};

class FlashUnitRangeTest : public BoardTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(FlashUnitRangeTest, UnitOutsideTheAreasOrUnalignedIsRefused) {
  const UnitCase& unit = GetParam();
  BoardConnection pc = Authenticated();
  // Only write commands (bit 0x8000) carry data. Reads send none and ask for size bytes.
  Bytes data(unit.command & 0x8000 ? unit.size : 0, 0x5A);
  Answer answer = pc.Exchange(unit.command, unit.address, Sum16(data), data, unit.size);
  EXPECT_EQ(answer.header.error, 0x0010);
  EXPECT_EQ(answer.header.size, 0);
  // The connection stays usable.
  EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).header.error, 0);
}

// Each case breaks one rule. A code unit must be 256 bytes on a 256-byte boundary at or above
// 0xFFF80000. A data unit must be 128 bytes on a 128-byte boundary below 0x00108000, and reads
// take the same unit sizes.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FlashUnitRangeTest,
    ::testing::Values(UnitCase{"CodeWriteHalfAligned", 0x8103, 0xFFFFFF80, 256},
                      UnitCase{"CodeWriteBelowArea", 0x8103, 0xFFF7FF00, 256},
                      UnitCase{"CodeWriteShortUnit", 0x8103, 0xFFFFFF00, 128},
                      UnitCase{"CodeReadUnaligned", 0x0104, 0xFFF80010, 256},
                      UnitCase{"DataWriteUnaligned", 0x8103, 0x00100040, 128},
                      UnitCase{"DataWritePastArea", 0x8103, 0x00108000, 128},
                      UnitCase{"DataReadWrongUnit", 0x0104, 0x00100000, 256},
                      UnitCase{"DataFlashWriteUnaligned", 0x8014, 0x00100010, 128},
                      UnitCase{"DataFlashWriteShort", 0x8014, 0x00100000, 64},
                      UnitCase{"DataFlashReadOutside", 0x0015, 0x000FFF80, 128},
                      UnitCase{"BlankTestOutside", 0x0017, 0x00108000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x0105 refuses block 54. 0x0016 and 0x0106 also refuse 37, since they take only the data-flash
// blocks 38..53.
TEST_F(BoardTest, EraseAndBlankAddressRefuseBlockNumbersOutsideTheirRange) {
  BoardConnection pc = Authenticated();
  EXPECT_EQ(pc.Exchange(0x0105, 0, 54).header.error, 0x0010);
  EXPECT_EQ(pc.Exchange(0x0016, 0, 37).header.error, 0x0010) << "data-flash erase of a code-flash block";
  EXPECT_EQ(pc.Exchange(0x0016, 0, 54).header.error, 0x0010);
  EXPECT_EQ(pc.Exchange(0x0106, 0, 37, {}, 4).header.error, 0x0010);
}

TEST_F(BoardTest, DataFlashUnitsAreBlankUntilWrittenAndAgainAfterErase) {
  BoardConnection pc = Authenticated();
  const std::uint32_t block = 0x00101000;  // DB02, block number 40

  // Reading a never-written unit fails with 0xFF04 rather than returning 0xFF bytes.
  Answer blankRead = pc.Exchange(0x0015, block + 0x80, 0, {}, 128);
  EXPECT_EQ(blankRead.header.error, 0xFF04) << "maps to KD_BLANK on the PC";
  EXPECT_EQ(blankRead.header.size, 0);
  EXPECT_EQ(pc.Exchange(0x0017, block + 0x80, 0, {}, 2).data, BigEndian16(1));
  // 0x0106 returns the first blank unit of block 40, which is the block's start while nothing is
  // written.
  EXPECT_EQ(ReadBigEndian32(pc.Exchange(0x0106, 0, 40, {}, 4).data), block);

  Bytes allOnes(128, 0xFF);  // written data that happens to look erased is not blank
  EXPECT_EQ(pc.Exchange(0x8014, block, 0, allOnes).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x8014, block + 0x80, 0, Pattern(128, 5)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0017, block, 0, {}, 2).data, BigEndian16(0));
  EXPECT_EQ(pc.Exchange(0x0015, block, 0, {}, 128).data, allOnes);
  // With units 0 and 1 written, the first blank unit is block + 0x100.
  EXPECT_EQ(ReadBigEndian32(pc.Exchange(0x0106, 0, 40, {}, 4).data), block + 0x100);
  EXPECT_EQ(pc.Exchange(0x0017, block + 0x800, 0, {}, 2).data, BigEndian16(1)) << "the next block is untouched";

  // Erasing block 40 by number makes its units blank again, so their reads fail with 0xFF04 once
  // more.
  EXPECT_EQ(pc.Exchange(0x0016, 0, 40).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0017, block, 0, {}, 2).data, BigEndian16(1));
  EXPECT_EQ(pc.Exchange(0x0015, block + 0x80, 0, {}, 128).header.error, 0xFF04);

  // The flash-programming erase reaches data-flash blocks too.
  EXPECT_EQ(pc.Exchange(0x8103, block, Sum16(Pattern(128, 2)), Pattern(128, 2)).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0104, block, 0, {}, 128).data, Pattern(128, 2));
  EXPECT_EQ(pc.Exchange(0x0105, 0, 40).header.error, 0);
  EXPECT_EQ(pc.Exchange(0x0017, block, 0, {}, 2).data, BigEndian16(1));
}

TEST_F(BoardTest, BlankAddressOfAFullBlockPointsPastIt) {
  BoardConnection pc = Authenticated();
  const std::uint32_t lastBlock = 0x00107800;  // DB15, block number 53
  // Writes all 16 units of 0x80 bytes in block 53, filling it.
  for (std::uint32_t unit = lastBlock; unit < lastBlock + 0x800; unit += 0x80)
    ASSERT_EQ(pc.Exchange(0x8014, unit, 0, Pattern(128, 0)).header.error, 0);
  // With no blank unit left, the answer is the address just past the block, 0x00108000, the end of
  // data flash.
  EXPECT_EQ(ReadBigEndian32(pc.Exchange(0x0106, 0, 53, {}, 4).data), 0x00108000u);
}

// The PC finds the product information as the newest record of the log in
// blocks 48..49: the last unit, scanning down from the end, whose blank test
// says 0.
TEST(ProductInformationTest, NewestRecordOfBlocks48And49CarriesTypeAndNumber) {
  rxsim_testing::RxsimProcess board(
      {"--product-type", "00112233-4455-6677-8899-AABBCCDDEEFF", "--device-number", "0x12345678"});
  BoardConnection pc(board.port());
  ASSERT_EQ(pc.Authenticate(DefaultKey()).error, 0);

  // Block 48 starts at 0x00100000 + 10 * 0x800 = 0x00105000. The scan begins at the last unit of
  // block 49, 0x00105F80, and steps down by 0x80.
  const std::uint32_t runStart = 0x00100000 + (48 - 38) * 0x800;
  std::uint32_t newest = 0;
  // runStart is far above 0x80, so the unsigned slot cannot wrap before the loop ends.
  for (std::uint32_t slot = runStart + 2 * 0x800 - 0x80; slot >= runStart; slot -= 0x80) {
    Answer blank = pc.Exchange(0x0017, slot, 0, {}, 2);
    ASSERT_EQ(blank.header.error, 0);
    if (ReadBigEndian16(blank.data) == 0) {
      newest = slot;
      break;
    }
  }
  // newest stays 0 only when no written unit was found, since no data-flash address is 0.
  ASSERT_NE(newest, 0u) << "no record in blocks 48..49";
  Answer record = pc.Exchange(0x0015, newest, 0, {}, 128);
  ASSERT_EQ(record.data.size(), 128u);
  // The product type occupies bytes 16..31. The first three groups of the UUID text (4, 2 and 2
  // bytes) come out byte-reversed, and the last eight bytes keep their order.
  Bytes productType(record.data.begin() + 16, record.data.begin() + 32);
  EXPECT_EQ(productType, (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                                0xEE, 0xFF}));
  // The device number follows at byte 32 as a big-endian 32-bit value.
  EXPECT_EQ(ReadBigEndian32(record.data, 32), 0x12345678u);
}

}  // namespace
}  // namespace rxsim_test
