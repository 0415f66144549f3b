// Data flash of a board in normal operation, against rxsim: the area and
// unit rules, blank units, the erase walk and the record log.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "simulated_board.h"

namespace kdrx {
namespace {

using testing::BoardMode;
using testing::LoadedLibrary;
using testing::Pattern;
using testing::SimulatedBoard;

// Start of data flash, block DB00. Blocks are 0x800 bytes, so DBnn lies at kDB00 + nn * 0x800. The
// block numbers taken by the erase and record calls start at 38 for DB00, which makes DB08 block
// 46.
constexpr std::uint32_t kDB00 = 0x00100000;
// kDB00 + 8 * 0x800; its two blocks give the record log 0x1000 bytes.
constexpr std::uint32_t kDB08 = 0x00104000;  // block 46: the run DB08..DB09 holds the record logs
// Command numbers as the board records them; the tests match them against each request's command
// field.
constexpr std::uint16_t kWriteUnit = 0x8014;
constexpr std::uint16_t kReadUnit = 0x0015;
constexpr std::uint16_t kEraseBlock = 0x0016;
constexpr std::uint16_t kBlankTest = 0x0017;
// One write and read unit, and one record slot; a two-block run of 0x1000 bytes holds 0x1000 / 128
// = 32 slots.
constexpr std::size_t kRecord = 128;

// library_ is declared before board_, so the library is loaded before the board's handle is made,
// and the board goes first at teardown.
class DataFlashTest : public ::testing::Test {
 protected:
  LoadedLibrary library_{"[LAN]\nConnectTimeout=2000\n"};
  SimulatedBoard board_{BoardMode::kNormal};
  KD_HANDLE handle() const { return board_.handle(); }

  // Drains the board's request list and keeps only the command numbers, in the order they arrived;
  // a bare board_.Requests() call elsewhere discards requests the same way.
  std::vector<std::uint16_t> Commands() {
    std::vector<std::uint16_t> commands;
    for (const auto& request : board_.Requests()) {
      commands.push_back(static_cast<std::uint16_t>(request.Number("command")));
    }
    return commands;
  }
};

// Every call breaks one area, unit or pointer rule. In the wrap case, kDB00 + 0xFFF00080 is
// 0x100000080, which is 0x80 in 32 bits, so only a check that allows for overflow catches it.
// Block 43 is DB05 and 44 is DB06. Blocks 50 to 54 run past DB15, which is block 53.
TEST_F(DataFlashTest, RefusalsSendNothing) {
  std::vector<std::uint8_t> buffer(512, 0x5A);
  std::uint16_t blank = 9;
  struct Case {
    const char* what;
    std::function<KD_STATUS(KD_HANDLE)> call;
  };
  const Case cases[] = {
      {"write: no data", [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, kDB00, nullptr, 128); }},
      {"write: size unit", [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, kDB00, buffer.data(), 100); }},
      {"write: address unit",
       [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, kDB00 + 64, buffer.data(), 128); }},
      {"write: end leaves DB00..DB05",
       [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, 0x00102F80, buffer.data(), 256); }},
      {"write: DB06 is the board's",
       [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, 0x00103000, buffer.data(), 128); }},
      {"write: DB10 is the board's",
       [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, 0x00105000, buffer.data(), 128); }},
      {"write: a size that wraps the address space",
       [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, kDB00, buffer.data(), 0xFFF00080); }},
      {"read: no buffer", [&](KD_HANDLE h) { return KD_RX_ReadDataFromDataFlash(h, kDB00, nullptr, 128); }},
      {"read: size unit", [&](KD_HANDLE h) { return KD_RX_ReadDataFromDataFlash(h, kDB00, buffer.data(), 64); }},
      {"read: start past data flash",
       [&](KD_HANDLE h) { return KD_RX_ReadDataFromDataFlash(h, 0x00108000, buffer.data(), 128); }},
      {"read: address unit",
       [&](KD_HANDLE h) { return KD_RX_ReadDataFromDataFlash(h, kDB00 + 1, buffer.data(), 128); }},
      {"erase: DB06", [&](KD_HANDLE h) { return KD_RX_EraseDataFlash(h, 44, 1); }},
      {"erase: DB05 and DB06", [&](KD_HANDLE h) { return KD_RX_EraseDataFlash(h, 43, 2); }},
      {"erase: DB09 and DB10", [&](KD_HANDLE h) { return KD_RX_EraseDataFlash(h, 47, 2); }},
      {"erase: code-flash block", [&](KD_HANDLE h) { return KD_RX_EraseDataFlash(h, 37, 1); }},
      {"blank: no result", [&](KD_HANDLE h) { return KD_RX_CheckBlankInDataFlash(h, kDB00, nullptr); }},
      {"blank: address unit", [&](KD_HANDLE h) { return KD_RX_CheckBlankInDataFlash(h, kDB00 + 8, &blank); }},
      {"blank: outside", [&](KD_HANDLE h) { return KD_RX_CheckBlankInDataFlash(h, 0x00108000, &blank); }},
      {"sys read: 16 blocks", [&](KD_HANDLE h) { return KD_RX_DFlashSysRead(h, 38, 16, buffer.data()); }},
      {"sys read: 0 blocks", [&](KD_HANDLE h) { return KD_RX_DFlashSysRead(h, 46, 0, buffer.data()); }},
      {"sys read: starts in code flash", [&](KD_HANDLE h) { return KD_RX_DFlashSysRead(h, 37, 2, buffer.data()); }},
      {"sys read: ends past DB15", [&](KD_HANDLE h) { return KD_RX_DFlashSysRead(h, 50, 5, buffer.data()); }},
      {"sys read: no buffer", [&](KD_HANDLE h) { return KD_RX_DFlashSysRead(h, 46, 2, nullptr); }},
      {"sys write: starts below DB06", [&](KD_HANDLE h) { return KD_RX_DFlashSysWrite(h, 43, 1, buffer.data()); }},
      {"sys write: 16 blocks", [&](KD_HANDLE h) { return KD_RX_DFlashSysWrite(h, 44, 16, buffer.data()); }},
      {"sys write: no record", [&](KD_HANDLE h) { return KD_RX_DFlashSysWrite(h, 46, 2, nullptr); }},
  };
  // Each call must come back KD_INVALID_ARGS.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(handle()), KD_INVALID_ARGS);
  }
  // The blank flag and the buffer keep their sentinel values, so no refused call wrote an output.
  EXPECT_EQ(blank, 9u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(512, 0x5A));
  // Nothing at all reached the board.
  EXPECT_TRUE(board_.Requests().empty());
}

TEST_F(DataFlashTest, WriteAndReadUnits) {
  // The last unit of DB05 may be written; a write is one command per unit.
  const std::vector<std::uint8_t> data = Pattern(384, 1);
  // 0x00102F80 is 0x00103000 - 128, the last unit before DB06.
  ASSERT_EQ(KD_RX_WriteDataIntoDataFlash(handle(), 0x00102F80, data.data(), 128), KD_OK);
  // 384 bytes are three units, sent as three write commands.
  ASSERT_EQ(KD_RX_WriteDataIntoDataFlash(handle(), kDB08, data.data(), 384), KD_OK);
  auto requests = board_.Requests();
  // One request for the single-unit write and three for the 384-byte one.
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].Number("command"), kWriteUnit);
    // Unit i - 1 goes to kDB08 + (i - 1) * 128; for i = 3 that is 0x00104100, carrying bytes 256
    // to 383.
    EXPECT_EQ(requests[i].Number("param32"), kDB08 + (i - 1) * 128);
    EXPECT_EQ(requests[i].Data(), std::vector<std::uint8_t>(data.begin() + (i - 1) * 128, data.begin() + i * 128));
  }
  // A blank unit reads as erased cells do, between units that hold data.
  ASSERT_EQ(KD_RX_EraseDataFlash(handle(), 46, 1), KD_OK);
  ASSERT_EQ(KD_RX_WriteDataIntoDataFlash(handle(), kDB08 + 128, data.data(), 128), KD_OK);
  // Discards the erase and write requests, so Commands sees only the read.
  board_.Requests();
  std::vector<std::uint8_t> readBack(384, 0);
  ASSERT_EQ(KD_RX_ReadDataFromDataFlash(handle(), kDB08, readBack.data(), 384), KD_OK);
  // Units 0 and 2 read as erased 0xFF, and unit 1 as the pattern just written.
  std::vector<std::uint8_t> expected(384, 0xFF);
  std::copy(data.begin(), data.begin() + 128, expected.begin() + 128);
  EXPECT_EQ(readBack, expected);
  // One read command per unit.
  EXPECT_EQ(Commands(), (std::vector<std::uint16_t>{kReadUnit, kReadUnit, kReadUnit}));
}

TEST_F(DataFlashTest, ReadComparesOnlyItsStart) {
  // The read starting at the last unit passes the checks; the board refuses
  // the unit after the end, and the first unit is already in the buffer.
  const std::vector<std::uint8_t> data = Pattern(128, 4);
  board_.SetMemory(0x00107F80, data);
  std::vector<std::uint8_t> readBack(256, 0);
  // 0x00107F80 is the last unit; 256 bytes from there would end at 0x00108080, past the end at
  // 0x00108000.
  EXPECT_EQ(KD_RX_ReadDataFromDataFlash(handle(), 0x00107F80, readBack.data(), 256), KD_INVALID_ARGS);
  EXPECT_EQ(std::vector<std::uint8_t>(readBack.begin(), readBack.begin() + 128), data);
  auto requests = board_.Requests();
  // Two requests: the unit that was read, and the refused one at the end.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Number("param32"), 0x00108000u);
}

// Blocks are erased in rising order from the first one given: 46 then 47, then 38 up to 43.
TEST_F(DataFlashTest, EraseWalksUpwardsAndStopsAtFirstFailure) {
  ASSERT_EQ(KD_RX_EraseDataFlash(handle(), 46, 2), KD_OK);
  ASSERT_EQ(KD_RX_EraseDataFlash(handle(), 38, 6), KD_OK);
  std::vector<std::uint32_t> blocks;
  for (const auto& request : board_.Requests()) {
    EXPECT_EQ(request.Number("command"), kEraseBlock);
    blocks.push_back(request.Number("param16"));
  }
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{46, 47, 38, 39, 40, 41, 42, 43}));
  // The board answers the next erase with device error 0xFF01, which comes back as KD_TIMEOUT.
  board_.Fault(kEraseBlock, 1, "error 0xFF01");
  EXPECT_EQ(KD_RX_EraseDataFlash(handle(), 46, 2), KD_TIMEOUT);
  // Only the failing erase of block 46 was sent; block 47 was never asked for.
  EXPECT_EQ(board_.Requests().size(), 1u);
}

// An erased unit reports 1 and a unit holding data reports 0. A failing test leaves the output
// untouched.
TEST_F(DataFlashTest, BlankTest) {
  std::uint16_t blank = 9;
  ASSERT_EQ(KD_RX_CheckBlankInDataFlash(handle(), kDB08, &blank), KD_OK);
  EXPECT_EQ(blank, 1u);
  board_.SetMemory(kDB08, Pattern(128));
  ASSERT_EQ(KD_RX_CheckBlankInDataFlash(handle(), kDB08, &blank), KD_OK);
  EXPECT_EQ(blank, 0u);
  // Device error 0x0105 comes back as KD_DEVICE_ERROR_UNKNOWN.
  board_.Fault(kBlankTest, 1, "error 0x0105");
  blank = 9;
  EXPECT_EQ(KD_RX_CheckBlankInDataFlash(handle(), kDB08, &blank), KD_DEVICE_ERROR_UNKNOWN);
  EXPECT_EQ(blank, 9u);
}

// ---- record log ----

std::vector<std::uint8_t> Record(unsigned n) { return Pattern(kRecord, 17 * n + 1); }

// An erased run holds no record: the read returns KD_BLANK and the output keeps its 0x33 fill.
TEST_F(DataFlashTest, RecordLogOnErasedRunHasNoRecord) {
  std::vector<std::uint8_t> out(kRecord, 0x33);
  EXPECT_EQ(KD_RX_DFlashSysRead(handle(), 46, 2, out.data()), KD_BLANK);
  EXPECT_EQ(out, std::vector<std::uint8_t>(kRecord, 0x33));
  // Every slot was tested, from the last one down.
  auto requests = board_.Requests();
  // 32 blank tests, one per slot, from slot 31 at kDB08 + 0xF80 (31 * 128) down to slot 0.
  ASSERT_EQ(requests.size(), 32u);
  EXPECT_EQ(requests.front().Number("param32"), kDB08 + 0xF80);
  EXPECT_EQ(requests.back().Number("param32"), kDB08);
}

// Writing looks for the first blank slot from the bottom, while reading looks for the newest
// record from the top.
TEST_F(DataFlashTest, RecordsAppendAndTheNewestIsRead) {
  for (unsigned n = 1; n <= 3; ++n) ASSERT_EQ(KD_RX_DFlashSysWrite(handle(), 46, 2, Record(n).data()), KD_OK);
  board_.Requests();
  // The fourth record: three slots hold data, the fourth is blank.
  ASSERT_EQ(KD_RX_DFlashSysWrite(handle(), 46, 2, Record(4).data()), KD_OK);
  auto requests = board_.Requests();
  // Four blank tests for slots 0 to 3, then one write.
  ASSERT_EQ(requests.size(), 5u);
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(requests[slot].Number("command"), kBlankTest);
    EXPECT_EQ(requests[slot].Number("param32"), kDB08 + slot * kRecord);
  }
  EXPECT_EQ(requests[4].Number("command"), kWriteUnit);
  // Slot 3 is the first blank one, at kDB08 + 3 * 128 = kDB08 + 384.
  EXPECT_EQ(requests[4].Number("param32"), kDB08 + 384);
  EXPECT_EQ(requests[4].Data(), Record(4));

  std::vector<std::uint8_t> newest(kRecord);
  ASSERT_EQ(KD_RX_DFlashSysRead(handle(), 46, 2, newest.data()), KD_OK);
  EXPECT_EQ(newest, Record(4));
}

// 32 records of 128 bytes fill the 0x1000-byte run and leave no blank slot.
TEST_F(DataFlashTest, FullRunIsErasedAndStartsOver) {
  std::vector<std::uint8_t> full;
  for (unsigned n = 0; n < 32; ++n) {
    const auto record = Record(n);
    full.insert(full.end(), record.begin(), record.end());
  }
  board_.SetMemory(kDB08, full);
  ASSERT_EQ(KD_RX_DFlashSysWrite(handle(), 46, 2, Record(99).data()), KD_OK);
  auto requests = board_.Requests();
  // 32 blank tests find every slot full, then come two erases and one write: 35 requests.
  ASSERT_EQ(requests.size(), 32u + 3u);
  EXPECT_EQ(requests[32].Number("command"), kEraseBlock);
  EXPECT_EQ(requests[32].Number("param16"), 46u);
  EXPECT_EQ(requests[33].Number("param16"), 47u);
  EXPECT_EQ(requests[34].Number("command"), kWriteUnit);
  // After the erase the record goes to slot 0.
  EXPECT_EQ(requests[34].Number("param32"), kDB08);

  std::vector<std::uint8_t> newest(kRecord);
  ASSERT_EQ(KD_RX_DFlashSysRead(handle(), 46, 2, newest.data()), KD_OK);
  EXPECT_EQ(newest, Record(99));
  std::uint16_t blank = 0;
  // Slot 1, at kDB08 + 128, must be blank again.
  ASSERT_EQ(KD_RX_CheckBlankInDataFlash(handle(), kDB08 + 128, &blank), KD_OK);
  EXPECT_EQ(blank, 1u) << "the older records went with the erase";
}

TEST_F(DataFlashTest, RecordLogKeepsToTheWritableBlocks) {
  // Reading may use any run: DB10..DB11 hold the board's product information.
  std::vector<std::uint8_t> productInfo(kRecord);
  // Block 48 is DB10, outside the writable area, yet the record read accepts it.
  ASSERT_EQ(KD_RX_DFlashSysRead(handle(), 48, 2, productInfo.data()), KD_OK);
  EXPECT_EQ(productInfo, board_.Memory(0x00105000, kRecord)) << "the one record is the newest";
  board_.Requests();
  // DB06..DB07 pass the run rule, but a record there is refused by the
  // write's area check, after the blank test found its slot.
  EXPECT_EQ(KD_RX_DFlashSysWrite(handle(), 44, 2, Record(1).data()), KD_INVALID_ARGS);
  EXPECT_EQ(Commands(), std::vector<std::uint16_t>{kBlankTest});
  // A full run outside DB08..DB09 is not erased.
  board_.SetMemory(0x00105000, std::vector<std::uint8_t>(0x800, 0x00));
  EXPECT_EQ(KD_RX_DFlashSysWrite(handle(), 48, 1, Record(1).data()), KD_INVALID_ARGS);
  // 16 blank tests and no erase: this run is not DB08..DB09, so the write is refused rather than
  // starting the run over.
  EXPECT_EQ(Commands(), std::vector<std::uint16_t>(16, kBlankTest));
}

TEST_F(DataFlashTest, RecordLogStopsAtAFailingBlankTest) {
  board_.Fault(kBlankTest, 1, "error 0xFF01");
  std::vector<std::uint8_t> out(kRecord);
  // A failing blank test ends the record search at once: the read sends one request and returns
  // KD_TIMEOUT.
  EXPECT_EQ(KD_RX_DFlashSysRead(handle(), 46, 2, out.data()), KD_TIMEOUT);
  EXPECT_EQ(board_.Requests().size(), 1u);
  // An int's address is not a handle the library made, so the record write answers
  // KD_INVALID_HANDLE.
  int notAHandle = 0;
  EXPECT_EQ(KD_RX_DFlashSysWrite(&notAHandle, 46, 2, out.data()), KD_INVALID_HANDLE);
}

}  // namespace
}  // namespace kdrx
