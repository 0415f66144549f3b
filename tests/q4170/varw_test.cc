// Settings variables: the VARW record walks of qcommon against a simulated
// board's flash blocks 1-3.
#include <gtest/gtest.h>

#include <numeric>

#include "board_fixture.h"
#include "qcommon/qcommon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Every test uses block 2. Writes and reads accept only blocks 1 to 3, as the argument checks
// below show.
constexpr std::uint32_t kBlock = 2;
// Blocks are 4096 bytes each, so block 2 begins at flash byte 8192.
constexpr std::uint32_t kBlockAddress = kBlock * 4096;
constexpr std::uint16_t kIdentifier = 0x1234;

// The bytes count up from `start` and wrap past 0xFF, so any cut or shift in a value shows when it
// is compared.
Bytes Sequence(std::size_t size, std::uint8_t start = 0) {
  Bytes data(size);
  std::iota(data.begin(), data.end(), start);
  return data;
}

// A record header as a writer leaves it.
Bytes Header(std::uint8_t units, std::uint16_t identifier, std::uint16_t dataLength, std::uint8_t state = 1) {
  // Ten bytes: the tag, the state, the record's length in 128-byte units, then the identifier and
  // the data length, each high byte first.
  return {'V', 'A', 'R', 'W', state, units, static_cast<std::uint8_t>(identifier >> 8),
          static_cast<std::uint8_t>(identifier), static_cast<std::uint8_t>(dataLength >> 8),
          static_cast<std::uint8_t>(dataLength)};
}

class VarwTest : public q4170test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    MakeBoard("board");
    handle_ = Open();
    // A fatal failure in SetUp skips the test body, so no test runs without an open handle.
    ASSERT_NE(handle_, 0u);
  }
  std::uint32_t Write(const Bytes& data, std::uint16_t identifier = kIdentifier) {
    return Q4170_VarwWrite(handle_, kBlock, identifier, data.data(), static_cast<std::uint32_t>(data.size()));
  }
  // The current value; `result` receives the read's result.
  Bytes Read(std::uint32_t* result, int32_t size = 4096, std::uint16_t identifier = kIdentifier) {
    Bytes buffer(static_cast<std::size_t>(size));
    *result = Q4170_VarwRead(handle_, kBlock, identifier, buffer.data(), &size);
    // A failed read yields an empty vector. A successful one keeps only the count written back
    // through `size`, which can be less than the buffer.
    buffer.resize(*result == 0 ? static_cast<std::size_t>(size) : 0);
    return buffer;
  }
  // The whole block as the simulated flash holds it, erased bytes included.
  Bytes Block() { return FlashBytes(handle_, kBlockAddress, 4096); }
  // Places raw bytes into the (erased) block, as another writer might.
  void Place(std::uint32_t offset, const Bytes& bytes) {
    ASSERT_EQ(USBQ_FlashWrite(handle_, kBlockAddress + offset, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              USBQ_OK);
  }
  // Offsets of the records in the block, by walking the length fields.
  std::vector<std::size_t> RecordOffsets() {
    const Bytes block = Block();
    std::vector<std::size_t> offsets;
    // The walk stops at an erased first byte or at a unit count of 0, which would never advance.
    // For example, units 1 then 2 give offsets 0 and 128, and the next record starts at 384.
    for (std::size_t at = 0; at < 4096 && block[at] != 0xFF && block[at + 5] != 0; at += block[at + 5] * 128u) {
      offsets.push_back(at);
    }
    return offsets;
  }

  USBQ_HANDLE handle_ = 0;
};

TEST_F(VarwTest, BlankBlock) {
  std::uint32_t result = 0;
  Read(&result);
  EXPECT_EQ(result, Q4170_VARW_NOT_FOUND);

  const Bytes data = Sequence(20, 0x40);
  ASSERT_EQ(Write(data), 0u);
  Bytes expected = Header(1, kIdentifier, 20);
  expected.insert(expected.end(), data.begin(), data.end());
  expected.resize(4096, 0xFF);
  EXPECT_EQ(Block(), expected);
  EXPECT_EQ(Read(&result), data);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(FlashBytes(handle_, 0x1000, 4096), Bytes(4096, 0xFF)) << "the other blocks stay as they were";
}

TEST_F(VarwTest, RecordLengthsInWholeUnits) {
  ASSERT_EQ(Write(Sequence(118)), 0u);
  ASSERT_EQ(Write(Sequence(119)), 0u);
  ASSERT_EQ(Write(Sequence(1)), 0u);
  // 118 data bytes plus the 10-byte header fill exactly one unit. 119 make 129 bytes and take two
  // units, so the third record starts at 128 + 256 = 384. A read returns the latest record.
  EXPECT_EQ(RecordOffsets(), (std::vector<std::size_t>{0, 128, 384}));
  std::uint32_t result = 0;
  EXPECT_EQ(Read(&result), Sequence(1));

  // 4087 + 10 is one byte more than a block. 4086 + 10 fills all 32 units, which the units byte
  // then shows.
  EXPECT_EQ(Write(Sequence(4087)), Q4170_VARW_TOO_LONG);
  ASSERT_EQ(Write(Sequence(4086)), 0u) << "a full-block record erases the block first";
  EXPECT_EQ(RecordOffsets(), std::vector<std::size_t>{0});
  EXPECT_EQ(Block()[5], 32);
  EXPECT_EQ(Read(&result), Sequence(4086));
}

TEST_F(VarwTest, FullBlockIsErasedAndWrittenFromTheStart) {
  // Each 110-byte record takes one unit, so 31 records end at 3840, leaving one unit free.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(Write(Bytes(100, static_cast<std::uint8_t>(i))), 0u);
  ASSERT_EQ(RecordOffsets().back(), 3840u);
  // 118 bytes still fit the last unit, so the block holds 32 records and only the next write finds
  // no room.
  ASSERT_EQ(Write(Bytes(118, 0xA1)), 0u);
  EXPECT_EQ(RecordOffsets().size(), 32u);
  EXPECT_EQ(RecordOffsets().back(), 3968u);
  ASSERT_EQ(Write(Bytes(5, 0xB2)), 0u);
  EXPECT_EQ(RecordOffsets(), std::vector<std::size_t>{0});
  std::uint32_t result = 0;
  EXPECT_EQ(Read(&result), Bytes(5, 0xB2));
}

TEST_F(VarwTest, ReadCopiesWhatFits) {
  ASSERT_EQ(Write(Sequence(10)), 0u);
  std::uint32_t result = 0;
  // A 4-byte buffer gets the first 4 of the 10 bytes, and the read still succeeds.
  EXPECT_EQ(Read(&result, 4), Sequence(4));
  EXPECT_EQ(result, 0u);

  // A data length that runs past the block is cut at the block's end.
  for (std::uint32_t at = 128; at < 3968; at += 128) Place(at, Header(1, kIdentifier, 1));
  // One-unit records at every unit up to 3840 make the walk reach the last unit. There the header
  // claims 4000 data bytes, but only 4096 - 3968 - 10 = 118 remain.
  Place(3968, Header(1, kIdentifier, 4000));
  EXPECT_EQ(Read(&result).size(), 4096u - 3968 - 10);
}

TEST_F(VarwTest, BlocksThatHoldSomethingElse) {
  // Each case gives what a read returns for one block content. Every case also expects the write
  // to be refused.
  struct Case {
    const char* name;
    std::uint32_t offset;
    Bytes bytes;
    std::uint32_t readResult;
  } cases[] = {
      {"another identifier", 0, Header(1, 0x9999, 3), Q4170_VARW_NOT_FOUND},
      {"not a VARW record", 0, {'V', 'A', 'R', 'X', 1, 1, 0x12, 0x34, 0, 1}, Q4170_VARW_NOT_FOUND},
      {"state above 1", 0, Header(1, kIdentifier, 3, 2), Q4170_VARW_BAD_STATE},
      {"length of 0 units", 0, Header(0, kIdentifier, 3), Q4170_VARW_NOT_FOUND},
      {"length past the block", 3968, Header(2, kIdentifier, 3), Q4170_VARW_NOT_FOUND},
      {"length past the block from 0", 0, Header(33, kIdentifier, 3), Q4170_VARW_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an erased block. Valid one-unit records fill every unit before the
    // case's offset, so the walk reaches the placed bytes.
    ASSERT_EQ(USBQ_FlashEraseBlk(handle_, kBlock), USBQ_OK);
    if (c.offset > 0) {
      for (std::uint32_t at = 0; at < c.offset; at += 128) Place(at, Header(1, kIdentifier, 1));
    }
    Place(c.offset, c.bytes);
    const Bytes before = Block();
    std::uint32_t result = 0;
    Read(&result);
    EXPECT_EQ(result, c.readResult);
    // Reads differ from case to case, but every write is refused with the same result. This
    // includes a block whose only record belongs to another identifier.
    EXPECT_EQ(Write(Sequence(3)), Q4170_VARW_BLOCK_INVALID);
    EXPECT_EQ(Block(), before) << "a refused write leaves the block alone";
  }
  // The state 0 is valid, as is the variable another block holds.
  ASSERT_EQ(USBQ_FlashEraseBlk(handle_, kBlock), USBQ_OK);
  // A state byte of 0 counts as valid, so a write after such a record succeeds.
  Place(0, Header(1, kIdentifier, 1, 0));
  EXPECT_EQ(Write(Sequence(3)), 0u);
  // This test never writes block 3, so a variable with a different identifier is accepted there.
  EXPECT_EQ(Q4170_VarwWrite(handle_, 3, 0x9999, "x", 1), 0u);
}

TEST_F(VarwTest, ArgumentsAndDriverFailures) {
  const Bytes data = Sequence(4);
  int32_t size = 4;
  std::uint8_t buffer[4];
  EXPECT_EQ(Q4170_VarwWrite(handle_, kBlock, kIdentifier, nullptr, 0), 0u) << "length 0 writes nothing";
  // A null data pointer is refused only when a nonzero length comes with it.
  EXPECT_EQ(Q4170_VarwWrite(handle_, kBlock, kIdentifier, nullptr, 4), Q4170_VARW_BAD_ARGUMENT);
  // Blocks outside 1 to 3 are refused by both the write and the read.
  for (int32_t block : {0, 4, -1}) {
    EXPECT_EQ(Q4170_VarwWrite(handle_, block, kIdentifier, data.data(), 4), Q4170_VARW_BAD_ARGUMENT);
    EXPECT_EQ(Q4170_VarwRead(handle_, block, kIdentifier, buffer, &size), Q4170_VARW_BAD_ARGUMENT);
  }
  EXPECT_EQ(Q4170_VarwRead(handle_, kBlock, kIdentifier, nullptr, &size), Q4170_VARW_BAD_ARGUMENT);
  EXPECT_EQ(Q4170_VarwRead(handle_, kBlock, kIdentifier, buffer, nullptr), Q4170_VARW_BAD_ARGUMENT);
  size = 0;
  // A size of 0 is refused, just as a null buffer or a null size pointer is.
  EXPECT_EQ(Q4170_VarwRead(handle_, kBlock, kIdentifier, buffer, &size), Q4170_VARW_BAD_ARGUMENT);
  // An unknown handle gets the driver's own result, not a VARW one.
  EXPECT_EQ(Q4170_VarwWrite(0xBAD, kBlock, kIdentifier, data.data(), 4), USBQ_INVALID_HANDLE);

  // A write reads the block back. Corrupted flash writes give a verify failure, and a failing read
  // stops the write with the driver's result.
  SetFaults("board", {.corruptWrites = true});
  EXPECT_EQ(Write(data), Q4170_VARW_VERIFY_FAILED);
  SetFaults("board", {.readFails = true});
  EXPECT_EQ(Write(data), USBQ_IO_ERROR) << "the driver's result is passed on";
  size = 4;
  EXPECT_EQ(Q4170_VarwRead(handle_, kBlock, kIdentifier, buffer, &size), USBQ_IO_ERROR);
}

}  // namespace
