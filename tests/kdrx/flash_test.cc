// Code- and data-flash programming against rxsim: argument refusals, the
// units on the wire, checksum retries, failures mid-transfer, erase walks,
// the blank address and progress reports.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "protocol/packet_header.h"
#include "simulated_board.h"

namespace kdrx {
namespace {

using testing::BoardMode;
using testing::LoadedLibrary;
using testing::Pattern;
using testing::SimulatedBoard;

// Base of code flash. The refusals below show it runs up to the top of the 32-bit space and is
// written in 256-byte units.
constexpr std::uint32_t kCodeFlash = 0xFFF80000;
// Base of data flash. It is written in 128-byte units, and 0x00108000 is already outside it, which
// makes the area 0x8000 bytes.
constexpr std::uint32_t kDataFlash = 0x00100000;
// Command codes as the board reports them in each request's command field.
constexpr std::uint16_t kWriteUnit = 0x8103;
constexpr std::uint16_t kReadUnit = 0x0104;
constexpr std::uint16_t kEraseBlock = 0x0105;

// Cuts the protocol checksum down to 16 bits, the width of the param16 field that carries it.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint16_t>(protocol::Checksum(data, size));
}

// Sets up a library loaded from a LAN configuration text, and a simulated user-boot board.
// board_.Requests() returns only the requests since its last call, so tests call it to drain
// earlier traffic.
class FlashTest : public ::testing::Test {
 protected:
  LoadedLibrary library_{"[LAN]\nConnectTimeout=2000\n"};
  SimulatedBoard board_{BoardMode::kUserBoot};
  KD_HANDLE handle() const { return board_.handle(); }
};

// Every refusal must happen before anything is sent: both boards' request lists stay empty at the
// end.
TEST_F(FlashTest, TransferRefusalsSendNothing) {
  SimulatedBoard normal(BoardMode::kNormal);
  struct Case {
    const char* what;
    std::uint32_t address;
    std::int32_t size;
    bool userBoot;
    KD_STATUS expected;
  };
  // 0xFFFFFF00 + 512 passes 2^32 and wraps to 0x100, so it is refused. Size 0 and -256 on code
  // flash return KD_OK with nothing sent. -100 on data flash is still refused, because it is no
  // multiple of 128.
  const Case cases[] = {
      {"code flash, size not a multiple of 256", kCodeFlash, 100, true, KD_INVALID_ARGS},
      {"last code-flash unit but one unit too far: wraps to address 0", 0xFFFFFF00, 512, true, KD_INVALID_ARGS},
      {"inside code flash but not 256-aligned", 0xFFFFFF80, 256, true, KD_INVALID_ARGS},
      {"below code flash", 0xFFF7FF00, 256, true, KD_INVALID_ARGS},
      {"data flash, not 128-aligned", 0x00100040, 128, true, KD_INVALID_ARGS},
      {"past data flash", 0x00108000, 128, true, KD_INVALID_ARGS},
      {"data flash, size not a multiple of 128", kDataFlash, 200, true, KD_INVALID_ARGS},
      {"data flash without user boot", kDataFlash, 512, false, KD_NOT_USER_BOOT},
      {"the mode is checked before the size", kDataFlash, 100, false, KD_NOT_USER_BOOT},
      {"size 0", kCodeFlash, 0, true, KD_OK},
      {"negative size", kCodeFlash, -256, true, KD_OK},
      {"negative size off the unit", kDataFlash, -100, true, KD_INVALID_ARGS},
  };
  std::vector<std::uint8_t> buffer(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the normal-mode board can show KD_NOT_USER_BOOT for data flash.
    KD_HANDLE h = c.userBoot ? handle() : normal.handle();
    EXPECT_EQ(KD_RX_FLASH_WriteData(h, c.address, buffer.data(), c.size), c.expected);
    EXPECT_EQ(KD_RX_FLASH_ReadData(h, c.address, buffer.data(), c.size), c.expected);
  }
  EXPECT_EQ(KD_RX_FLASH_WriteData(handle(), kCodeFlash, nullptr, 256), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_FLASH_ReadData(handle(), kCodeFlash, nullptr, 256), KD_INVALID_ARGS);
  // The address of a local int was never issued by the library, so it must be rejected as a
  // handle.
  int notAHandle = 0;
  EXPECT_EQ(KD_RX_FLASH_WriteData(&notAHandle, kCodeFlash, buffer.data(), 256), KD_INVALID_HANDLE);
  EXPECT_TRUE(board_.Requests().empty());
  EXPECT_TRUE(normal.Requests().empty());
}

TEST_F(FlashTest, EraseAndBlankAddressRefusalsSendNothing) {
  SimulatedBoard normal(BoardMode::kNormal);
  struct Case {
    const char* what;
    bool userBoot;
    std::int32_t area, block, count;
    KD_STATUS expected;
  };
  // Area 0 is code flash, blocks 0 to 37, walked downward; start 5 with count 7 would need blocks
  // below 0. Area 1 is data flash, blocks 38 to 53, walked upward; 53 with count 2 would need 54.
  const Case cases[] = {
      {"code flash walk would pass block 0", true, 0, 5, 7, KD_INVALID_ARGS},
      {"block 38 is no code-flash block", true, 0, 38, 1, KD_INVALID_ARGS},
      {"data-flash run past DB15", true, 1, 53, 2, KD_INVALID_ARGS},
      {"block 37 is no data-flash block", true, 1, 37, 1, KD_INVALID_ARGS},
      {"unknown area", true, 2, 0, 1, KD_INVALID_ARGS},
      {"data flash without user boot", false, 1, 38, 1, KD_NOT_USER_BOOT},
      {"code flash needs no user boot, count 0 erases nothing", false, 0, 37, 0, KD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KD_RX_FLASH_Erase(c.userBoot ? handle() : normal.handle(), c.area, c.block, c.count), c.expected);
  }
  // A marker value that must survive every refused call unchanged.
  std::uint32_t address = 0x12345678;
  // 37 and 54 lie just outside the data-flash blocks 38 to 53.
  EXPECT_EQ(KD_RX_FLASH_GetBlankAddress(handle(), 37, &address), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_FLASH_GetBlankAddress(handle(), 54, &address), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_FLASH_GetBlankAddress(handle(), 38, nullptr), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_FLASH_GetBlankAddress(normal.handle(), 38, &address), KD_NOT_USER_BOOT);
  EXPECT_EQ(address, 0x12345678u);
  EXPECT_TRUE(board_.Requests().empty());
  EXPECT_TRUE(normal.Requests().empty());
}

// Each unit is one request of header and data sent together, with its own
// packet ID and the unit's checksum; reads ask for one unit each.
TEST_F(FlashTest, UnitsOnTheWire) {
  struct Case {
    std::uint32_t address;
    std::uint32_t unit;
  };
  // The code case ends exactly at the top of memory: 0xFFFFFD00 + 3 × 256 reaches 0xFFFFFFFF. The
  // data case uses 128-byte units.
  for (const Case c : {Case{0xFFFFFD00, 256}, Case{0x00101000, 128}}) {
    SCOPED_TRACE(c.address);
    const std::vector<std::uint8_t> image = Pattern(3 * c.unit, c.unit);
    ASSERT_EQ(KD_RX_FLASH_WriteData(handle(), c.address, image.data(), static_cast<std::int32_t>(image.size())), KD_OK);
    auto writes = board_.Requests();
    ASSERT_EQ(writes.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const auto& request = writes[i];
      const std::uint8_t* unit = image.data() + i * c.unit;
      EXPECT_EQ(request.Number("command"), kWriteUnit);
      EXPECT_EQ(request.Number("size"), c.unit);
      // Each unit carries its own address. For i = 2 on code flash that is 0xFFFFFD00 + 512 =
      // 0xFFFFFF00.
      EXPECT_EQ(request.Number("param32"), c.address + i * c.unit);
      EXPECT_EQ(request.Number("param16"), Checksum(unit, c.unit));
      EXPECT_EQ(request.Data(), std::vector<std::uint8_t>(unit, unit + c.unit));
      // A single read of unit + 16 bytes (272 for code flash) shows the 16-byte header and the
      // data arrived in one send.
      EXPECT_EQ(request.Reads(), std::vector<std::size_t>{c.unit + 16}) << "header and data in one send";
      if (i > 0) {
        EXPECT_NE(request.Number("id"), writes[i - 1].Number("id"));
      }
    }
    EXPECT_EQ(board_.Memory(c.address, static_cast<std::uint32_t>(image.size())), image);

    std::vector<std::uint8_t> readBack(image.size());
    ASSERT_EQ(KD_RX_FLASH_ReadData(handle(), c.address, readBack.data(), static_cast<std::int32_t>(readBack.size())),
              KD_OK);
    EXPECT_EQ(readBack, image);
    auto reads = board_.Requests();
    ASSERT_EQ(reads.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reads[i].Number("command"), kReadUnit);
      EXPECT_EQ(reads[i].Number("size"), c.unit);
      EXPECT_EQ(reads[i].Number("param32"), c.address + i * c.unit);
      // Read requests carry no checksum and no data, only an address and size.
      EXPECT_EQ(reads[i].Number("param16"), 0u);
      EXPECT_TRUE(reads[i].Data().empty());
    }
  }
}

// The board refuses the next two writes with a checksum error. The first unit goes out three times
// under one ID and unchanged contents, and the second unit follows, so 4 requests carry 2 units.
TEST_F(FlashTest, WriteUnitRefusedTwiceThenAcceptedKeepsItsId) {
  const std::vector<std::uint8_t> image = Pattern(512, 3);
  board_.Fault(kWriteUnit, 2, "checksum");
  ASSERT_EQ(KD_RX_FLASH_WriteData(handle(), kCodeFlash, image.data(), 512), KD_OK);
  auto requests = board_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].Number("id"), requests[0].Number("id"));
    EXPECT_EQ(requests[i].Number("param32"), kCodeFlash);
    EXPECT_EQ(requests[i].Number("param16"), Checksum(image.data(), 256));
    EXPECT_EQ(requests[i].Data(), std::vector<std::uint8_t>(image.begin(), image.begin() + 256));
  }
  // Only a new unit gets a new ID.
  EXPECT_NE(requests[3].Number("id"), requests[0].Number("id"));
  EXPECT_EQ(requests[3].Number("param32"), kCodeFlash + 256);
  EXPECT_EQ(board_.Memory(kCodeFlash, 512), image);
}

// After a third refusal of the same unit the library stops. No unit is sent more than three times,
// and later units are not sent.
TEST_F(FlashTest, WriteUnitRefusedThreeTimesEndsTheTransfer) {
  const std::vector<std::uint8_t> image = Pattern(512, 5);
  board_.Fault(kWriteUnit, 3, "checksum");
  EXPECT_EQ(KD_RX_FLASH_WriteData(handle(), kCodeFlash, image.data(), 512), KD_CHECKSUM_ERROR);
  auto requests = board_.Requests();
  ASSERT_EQ(requests.size(), 3u) << "no fourth send, and the second unit is never sent";
  for (const auto& request : requests) EXPECT_EQ(request.Number("param32"), kCodeFlash);
  EXPECT_EQ(requests[2].Number("id"), requests[0].Number("id"));
  // The channel is in step: the next transfer goes through.
  EXPECT_EQ(KD_RX_FLASH_WriteData(handle(), kCodeFlash, image.data(), 512), KD_OK);
}

// Two bad replies to one read are followed by a good one. All three requests share one ID, and the
// caller gets the good data.
TEST_F(FlashTest, ReadChecksumMismatchIsAskedAgain) {
  const std::vector<std::uint8_t> image = Pattern(512, 9);
  board_.SetMemory(kCodeFlash, image);

  board_.Fault(kReadUnit, 2, "checksum");
  std::vector<std::uint8_t> readBack(256);
  ASSERT_EQ(KD_RX_FLASH_ReadData(handle(), kCodeFlash, readBack.data(), 256), KD_OK);
  EXPECT_EQ(readBack, std::vector<std::uint8_t>(image.begin(), image.begin() + 256));
  auto requests = board_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Number("id"), requests[0].Number("id"));
  EXPECT_EQ(requests[2].Number("id"), requests[0].Number("id"));

  board_.Fault(kReadUnit, 3, "checksum");
  std::vector<std::uint8_t> untouched(512, 0xA5);
  EXPECT_EQ(KD_RX_FLASH_ReadData(handle(), kCodeFlash, untouched.data(), 512), KD_CHECKSUM_ERROR);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(512, 0xA5)) << "data failing its checksum is not handed out";
  // Three requests, all for the first unit; the second unit is never asked for.
  EXPECT_EQ(board_.Requests().size(), 3u);
}

// A unit answered wrongly ends the transfer; what arrived is dropped so the
// next command starts on an empty channel.
TEST_F(FlashTest, BadAnswerEndsTransferAndLeavesChannelClean) {
  struct Case {
    std::uint16_t command;
    const char* fault;
    KD_STATUS expected;
  };
  // The statuses expected for each fault: wrong version gives not supported, wrong id or command
  // gives an I/O error, and 8 extra bytes give other error. Board error 0x0206 gives checksum,
  // 0xFF01 gives time-out, and 0x0105 gives unknown device error.
  const Case cases[] = {
      {kWriteUnit, "version", KD_NOT_SUPPORTED},
      {kWriteUnit, "id", KD_IO_ERROR},
      {kWriteUnit, "command", KD_IO_ERROR},
      {kWriteUnit, "extra 8", KD_OTHER_ERROR},
      {kWriteUnit, "error 0x0105", KD_DEVICE_ERROR_UNKNOWN},
      {kReadUnit, "id", KD_IO_ERROR},
      {kReadUnit, "extra 8", KD_OTHER_ERROR},
      {kReadUnit, "error 0x0206", KD_CHECKSUM_ERROR},
      {kReadUnit, "error 0xFF01", KD_TIMEOUT},
  };
  // Short time-outs keep the cases that wait, such as the cut header, quick.
  ASSERT_EQ(KD_RX_SetTimeouts(handle(), 300, 300), KD_OK);
  std::vector<std::uint8_t> buffer = Pattern(512);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.command == kWriteUnit ? " on a write" : " on a read"));
    board_.Fault(c.command, 1, c.fault);
    const KD_STATUS status = c.command == kWriteUnit ? KD_RX_FLASH_WriteData(handle(), kCodeFlash, buffer.data(), 512)
                                                     : KD_RX_FLASH_ReadData(handle(), kCodeFlash, buffer.data(), 512);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(board_.Requests().size(), 1u) << "the second unit is not sent";
    // A plain read right after each failure succeeds only if nothing of the bad answer was left
    // behind. Its requests are then drained so the next case counts only its own.
    EXPECT_EQ(KD_RX_FLASH_ReadData(handle(), kCodeFlash, buffer.data(), 256), KD_OK);
    board_.Requests();
  }
  // A header cut short is a time-out.
  board_.Fault(kWriteUnit, 1, "short");
  EXPECT_EQ(KD_RX_FLASH_WriteData(handle(), kCodeFlash, buffer.data(), 512), KD_TIMEOUT);
  EXPECT_EQ(board_.Requests().size(), 1u);
}

TEST_F(FlashTest, EraseWalks) {
  struct Case {
    std::int32_t area, block, count;
    std::vector<std::uint32_t> blocksSent;
  };
  std::vector<std::uint32_t> wholeCodeFlash;  // EB00 (block 37) up to EB37 (block 0)
  // The n-- > 0 loop yields 37 down to 0, all 38 code-flash blocks in the order they are erased.
  for (std::uint32_t n = 38; n-- > 0;) wholeCodeFlash.push_back(n);
  // Code flash counts down from the start block (20, 19, 18); data flash counts up (46, 47, 48).
  const Case cases[] = {
      {0, 37, 38, wholeCodeFlash},
      {0, 20, 3, {20, 19, 18}},
      {1, 53, 1, {53}},
      {1, 46, 3, {46, 47, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "area " << c.area << " block " << c.block << " count " << c.count);
    ASSERT_EQ(KD_RX_FLASH_Erase(handle(), c.area, c.block, c.count), KD_OK);
    std::vector<std::uint32_t> sent;
    for (const auto& request : board_.Requests()) {
      EXPECT_EQ(request.Number("command"), kEraseBlock);
      // The block number travels in param16.
      sent.push_back(request.Number("param16"));
    }
    EXPECT_EQ(sent, c.blocksSent);
  }
  // The first failing block ends the walk.
  board_.Fault(kEraseBlock, 1, "error 0x0105");
  EXPECT_EQ(KD_RX_FLASH_Erase(handle(), 0, 10, 3), KD_DEVICE_ERROR_UNKNOWN);
  EXPECT_EQ(board_.Requests().size(), 1u);
}

TEST_F(FlashTest, BlankAddressOfDataFlashBlock) {
  const std::vector<std::uint8_t> records = Pattern(256);
  // The write fills the first 256 bytes of block 39, which starts at 0x00100800. So the first
  // blank address is 0x00100800 + 0x100 = 0x00100900.
  ASSERT_EQ(KD_RX_FLASH_WriteData(handle(), 0x00100800, records.data(), 256), KD_OK);
  board_.Requests();
  std::uint32_t address = 0;
  ASSERT_EQ(KD_RX_FLASH_GetBlankAddress(handle(), 39, &address), KD_OK);
  EXPECT_EQ(address, 0x00100900u);
  auto requests = board_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Number("command"), 0x0106u);
  EXPECT_EQ(requests[0].Number("param16"), 39u);
  EXPECT_EQ(requests[0].Number("size"), 4u);

  board_.Fault(0x0106, 1, "error 0x0105");
  // A marker that must survive the failing query.
  address = 7;
  EXPECT_EQ(KD_RX_FLASH_GetBlankAddress(handle(), 39, &address), KD_DEVICE_ERROR_UNKNOWN);
  EXPECT_EQ(address, 7u);
}

// One recorded progress call. The defaulted comparison lets whole vectors of calls be compared.
struct ProgressCall {
  std::uint32_t unitAddress, done, total;
  bool operator==(const ProgressCall&) const = default;
};

// The context pointer is the vector handed to the flash call, and each call is appended to it in
// order.
void RecordProgress(void* context, uint32_t unitAddress, uint32_t done, uint32_t total) {
  static_cast<std::vector<ProgressCall>*>(context)->push_back({unitAddress, done, total});
}

// One call after each finished unit, giving that unit's address, bytes done so far and the total.
// The second call is {kCodeFlash + 256, 512, 768}.
TEST_F(FlashTest, ProgressReportsEveryUnitDone) {
  const std::vector<std::uint8_t> image = Pattern(768);
  const std::vector<ProgressCall> expected = {
      {kCodeFlash, 256, 768}, {kCodeFlash + 256, 512, 768}, {kCodeFlash + 512, 768, 768}};
  std::vector<ProgressCall> calls;
  ASSERT_EQ(KD_RX_FLASH_WriteDataWithProgress(handle(), kCodeFlash, image.data(), 768, RecordProgress, &calls), KD_OK);
  EXPECT_EQ(calls, expected);

  calls.clear();
  std::vector<std::uint8_t> readBack(768);
  ASSERT_EQ(KD_RX_FLASH_ReadDataWithProgress(handle(), kCodeFlash, readBack.data(), 768, RecordProgress, &calls),
            KD_OK);
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(readBack, image);

  // A unit that fails is not reported; a refused call reports nothing.
  calls.clear();
  // The first unit fails three times, so no progress is reported. The 100-byte read then fails its
  // argument check before any unit is sent.
  board_.Fault(kWriteUnit, 3, "checksum");
  EXPECT_EQ(KD_RX_FLASH_WriteDataWithProgress(handle(), kCodeFlash, image.data(), 768, RecordProgress, &calls),
            KD_CHECKSUM_ERROR);
  EXPECT_EQ(KD_RX_FLASH_ReadDataWithProgress(handle(), kCodeFlash, readBack.data(), 100, RecordProgress, &calls),
            KD_INVALID_ARGS);
  EXPECT_TRUE(calls.empty());
  // Without a callback the call behaves as the plain one.
  EXPECT_EQ(KD_RX_FLASH_WriteDataWithProgress(handle(), kCodeFlash, image.data(), 768, nullptr, nullptr), KD_OK);
}

}  // namespace
}  // namespace kdrx
