// The stand-in driver library: opening boards, the flash model, identity
// and fault switches, the default board and the board tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "board_fixture.h"

namespace {

namespace fs = std::filesystem;
using q4170test::BoardTest;
using Bytes = std::vector<std::uint8_t>;

// Each bit is one erase block, and the mask covers every block that the first `size` bytes reach.
// Bits 0 to 7 are 4 KiB blocks up to 0x8000, bit 8 is 0x8000 to 0xFFFF, and bits 9 to 15 are 64
// KiB blocks up to 0x80000. For example, 0x1001 spills one byte into block 1 and gives 0x0003.
// Sizes past 0x80000 give 0xFFFF, and 0 gives 0.
TEST(EraseBlocks, MaskCoversTheImage) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0x0000},       {1, 0x0001},       {128, 0x0001},     {0x1000, 0x0001},  {0x1001, 0x0003},
      {0x8000, 0x00FF},  {0x8001, 0x01FF},  {0x10000, 0x01FF}, {0x10001, 0x03FF}, {0x40000, 0x0FFF},
      {0x40001, 0x1FFF}, {0x50000, 0x1FFF}, {0x80000, 0xFFFF}, {0xFFFFFFFF, 0xFFFF},
  };
  for (auto [size, mask] : cases) EXPECT_EQ(USBQ_FlshGetEraseBlk(size), mask) << std::hex << size;
  // Of the top four bits, only bit 12, the block at 0x40000, is needed for 0x50000 bytes.
  EXPECT_EQ(USBQ_FlshGetEraseBlk(0x50000) & 0xF000, 0x1000u);  // the writer's user-area mask
}

// Boards are tried in name order. a-silent matches USB but never answers, so the first USB open
// gets d-usb. USB plus high speed reaches c-hs first. The application flags reach b-lan.
TEST_F(BoardTest, OpensTheFirstMatchingBoardThatAnswers) {
  EXPECT_EQ(Open(), 0u) << "no board";
  MakeBoard("a-silent", USBQ_IF_USB, {.noAnswer = true});
  MakeBoard("b-lan", USBQ_IF_LAN);
  MakeBoard("c-hs", USBQ_IF_USB_HS);
  MakeBoard("d-usb", USBQ_IF_USB);

  const USBQ_HANDLE usb = Open(USBQ_IF_USB | USBQ_OPEN_FLASH_MODE);
  ASSERT_NE(usb, 0u);
  EXPECT_EQ(USBQ_GetIFType(usb), USBQ_IF_USB);
  const USBQ_HANDLE either = Open(USBQ_IF_USB | USBQ_IF_USB_HS | USBQ_OPEN_FLASH_MODE);
  EXPECT_EQ(USBQ_GetIFType(either), USBQ_IF_USB_HS) << "boards are tried in name order";
  EXPECT_NE(either, usb);
  const USBQ_HANDLE normal = Open(0xFF000001);
  EXPECT_EQ(USBQ_GetIFType(normal), USBQ_IF_LAN);

  std::uint8_t buffer[128];
  // The Flsh calls need a flash-mode handle, while FlashRead works on an application handle.
  EXPECT_EQ(USBQ_FlshRead(normal, 0, buffer), USBQ_WRONG_MODE);
  EXPECT_EQ(USBQ_FlashRead(normal, 0, buffer, sizeof buffer), USBQ_OK);
  ASSERT_EQ(USBQ_Close(usb), USBQ_OK);
  // A closed handle is refused by every call, and its interface type reads as 0.
  EXPECT_EQ(USBQ_Close(usb), USBQ_INVALID_HANDLE);
  EXPECT_EQ(USBQ_FlshEchoTest(usb), USBQ_INVALID_HANDLE);
  EXPECT_EQ(USBQ_GetIFType(usb), 0u);

  USBQ_HANDLE named = 0;
  EXPECT_EQ(USBQ_OpenA(&named, "d-usb", USBQ_IF_USB), USBQ_OK);
  opened_.push_back(named);
  // A name that tries to leave the boards folder is not found, and the handle output is set to 0.
  EXPECT_EQ(USBQ_OpenA(&named, "../d-usb", USBQ_IF_USB), USBQ_DEVICE_NOT_FOUND);
  EXPECT_EQ(named, 0u);
}

// A full erase leaves every byte 0xFF, and a write can only clear bits, so 0xF0 and then 0x3C
// leave 0xF0 & 0x3C = 0x30.
TEST_F(BoardTest, FlashBehavesAsFlash) {
  MakeBoard("board");
  const USBQ_HANDLE handle = Open();
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(USBQ_FlshErase(handle, 0xFFFF), USBQ_OK);
  EXPECT_EQ(FlashBytes(handle, 0x7FF80, 128), Bytes(128, 0xFF));

  // Programming only clears bits.
  const Bytes high(4, 0xF0), low(4, 0x3C);
  ASSERT_EQ(USBQ_FlshWrite(handle, 0x40000, high.data(), 4), USBQ_OK);
  ASSERT_EQ(USBQ_FlshWrite(handle, 0x40000, low.data(), 4), USBQ_OK);
  EXPECT_EQ(FlashBytes(handle, 0x40000, 4), Bytes(4, 0x30));

  // Each erase touches its blocks only.
  const Bytes pattern(0x80000, 0x00);
  // The whole 512 KiB is zeroed first. Then bit 12 (0x40000 to 0x4FFFF), bit 8 (0x8000 to 0xFFFF)
  // and 4 KiB block 2 (0x2000 to 0x2FFF) are erased, and the checks below expect exactly those
  // ranges to be 0xFF.
  ASSERT_EQ(USBQ_FlshWrite(handle, 0, pattern.data(), 0x80000), USBQ_OK);
  ASSERT_EQ(USBQ_FlshErase(handle, 1u << 12 | 1u << 8), USBQ_OK);
  ASSERT_EQ(USBQ_FlashEraseBlk(handle, 2), USBQ_OK);
  EXPECT_EQ(USBQ_FlashEraseBlk(handle, 8), USBQ_INVALID_PARAMETER) << "block 8 is not 4 KiB";
  const Bytes after = FlashBytes(handle, 0, 0x80000);
  auto erased = [&](std::uint32_t start, std::uint32_t end) {
    return std::all_of(after.begin() + start, after.begin() + end, [](std::uint8_t b) { return b == 0xFF; });
  };
  auto programmed = [&](std::uint32_t start, std::uint32_t end) {
    return std::all_of(after.begin() + start, after.begin() + end, [](std::uint8_t b) { return b == 0x00; });
  };
  EXPECT_TRUE(programmed(0x0000, 0x2000));
  EXPECT_TRUE(erased(0x2000, 0x3000));
  EXPECT_TRUE(programmed(0x3000, 0x8000));
  EXPECT_TRUE(erased(0x8000, 0x10000));
  EXPECT_TRUE(programmed(0x10000, 0x40000));
  EXPECT_TRUE(erased(0x40000, 0x50000));
  EXPECT_TRUE(programmed(0x50000, 0x80000));

  std::uint8_t buffer[128];
  // A read always takes 128 bytes, so starting at 0x7FF81 would run past 0x80000. Likewise a
  // 2-byte write at 0x7FFFF would cross the end.
  EXPECT_EQ(USBQ_FlshRead(handle, 0x7FF81, buffer), USBQ_INVALID_PARAMETER);
  EXPECT_EQ(USBQ_FlshWrite(handle, 0x7FFFF, pattern.data(), 2), USBQ_INVALID_PARAMETER);
}

TEST_F(BoardTest, IdentityAndNewBoardContents) {
  MakeBoard("board");
  const USBQ_HANDLE handle = Open();
  std::uint8_t area[128];
  ASSERT_EQ(USBQ_FlshReadRWArea(handle, 7, area), USBQ_OK);
  const std::uint8_t uuid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(area + 4, uuid, 16), 0);
  // The UUID is formatted back in lowercase.
  EXPECT_EQ(usbq4170::FormatUuid(*usbq4170::ParseUuid("00112233-4455-6677-8899-AABBCCDDEEFF")),
            "00112233-4455-6677-8899-aabbccddeeff");
  std::uint32_t code = 0;
  ASSERT_EQ(USBQ_FlshReadHwVersion(handle, &code), USBQ_OK);
  EXPECT_EQ(code, 0x80010001u);

  // The record at 0x7000 starts with two zero bytes and holds the product text at offset 24.
  std::uint8_t record[128];
  ASSERT_EQ(USBQ_FlshRead(handle, 0x7000, record), USBQ_OK);
  EXPECT_EQ(record[0] | record[1], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(record + 24), "USBQ4170");
  ASSERT_EQ(USBQ_FlshRead(handle, 0x8000, record), USBQ_OK);
  const std::uint8_t info[12] = {0, 0, 0, 0, 0x80, 0x01, 0x00, 0x01, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(record, info, 12), 0) << "firmware information block, version 1.0.0";
}

// Faults set while a handle is open act on its next call. Each SetFaults replaces the earlier
// switches, which is why the echo test passes again once only readFails is set. readFails breaks
// all three read calls. corruptWrites lets the write report OK while the bytes read back differ.
// noAnswer makes the echo test time out and new opens fail.
TEST_F(BoardTest, FaultSwitchesActOnOpenHandles) {
  MakeBoard("board");
  const USBQ_HANDLE handle = Open();
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_OK);
  std::uint8_t buffer[128];

  SetFaults("board", {.echoFails = true});
  EXPECT_NE(USBQ_FlshEchoTest(handle), USBQ_OK);
  EXPECT_EQ(USBQ_FlshRead(handle, 0, buffer), USBQ_OK);

  SetFaults("board", {.readFails = true});
  EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_OK);
  EXPECT_NE(USBQ_FlshRead(handle, 0, buffer), USBQ_OK);
  EXPECT_NE(USBQ_FlashRead(handle, 0, buffer, 16), USBQ_OK);
  EXPECT_NE(USBQ_FlshReadRWArea(handle, 7, buffer), USBQ_OK);

  SetFaults("board", {.corruptWrites = true});
  ASSERT_EQ(USBQ_FlshErase(handle, 0x1000), USBQ_OK);
  const Bytes data(128, 0x5A);
  EXPECT_EQ(USBQ_FlshWrite(handle, 0x40000, data.data(), 128), USBQ_OK) << "the write itself reports nothing";
  EXPECT_NE(FlashBytes(handle, 0x40000, 128), data);

  SetFaults("board", {.noAnswer = true});
  EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_TIMEOUT);
  EXPECT_EQ(Open(), 0u);
}

// The count starts again at each open: the first two echo tests of each open time out and the
// third passes. The stored setting stays 2 and is not used up.
TEST_F(BoardTest, FailingEchoTestsCountFromEachOpen) {
  MakeBoard("board", USBQ_IF_USB, {.failingEchoTests = 2});
  for (int open = 0; open < 2; ++open) {
    const USBQ_HANDLE handle = Open();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_TIMEOUT);
    EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_TIMEOUT);
    EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_OK);
  }
  EXPECT_EQ(usbq4170::ReadBoardConfig(boards_ / "board")->faults.failingEchoTests, 2u);
}

TEST_F(BoardTest, LanOpen) {
  MakeBoard("usb");
  USBQ_LAN_RECORD record{};
  record.address = ::htonl(0xC0A8000B);
  std::vector<char> log(USBQ_LAN_ERROR_LOG_SIZE, 'x');
  USBQ_HANDLE handle = 7;
  // With no LAN board, the open fails, the handle is set to 0 and the log gets a message.
  EXPECT_EQ(USBQ_FlshOpenLan(&handle, &record, 0, log.data()), USBQ_DEVICE_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
  EXPECT_NE(std::strlen(log.data()), 0u);

  const fs::path lan = MakeBoard("lan", USBQ_IF_LAN, {.lanOpenFails = true});
  q4170test::WriteFile(lan / "lan-error-log.txt", std::string(20000, 'E'));
  EXPECT_NE(USBQ_FlshOpenLan(&handle, &record, 0, log.data()), USBQ_OK);
  // The 20000-byte error log is cut to the buffer, leaving one byte for the terminator.
  EXPECT_EQ(std::strlen(log.data()), USBQ_LAN_ERROR_LOG_SIZE - 1) << "the log is cut to the buffer";

  SetFaults("lan", {});
  ASSERT_EQ(USBQ_FlshOpenLan(&handle, &record, 0, log.data()), USBQ_OK);
  EXPECT_EQ(USBQ_GetIFType(handle), USBQ_IF_LAN);
  EXPECT_EQ(USBQ_FlshEchoTest(handle), USBQ_OK);
  EXPECT_EQ(q4170test::ReadFile(lan / "lan-address"), "192.168.0.11\n");
  // Closing the LAN handle invalidates it, like USBQ_Close.
  EXPECT_EQ(USBQ_FlshCloseLan(handle, &record), USBQ_OK);
  EXPECT_EQ(USBQ_GetIFType(handle), 0u);
}

// When USBQ4170_SIM_DIR is unset, boards are looked for in the usbq4170 folder under
// XDG_STATE_HOME. The first open there makes a default board, and the second open reuses it.
TEST_F(BoardTest, DefaultBoardOnAFreshMachine) {
  const std::string chosen = std::getenv("USBQ4170_SIM_DIR");
  ::unsetenv("USBQ4170_SIM_DIR");
  const fs::path state = fs::path(std::getenv("XDG_STATE_HOME")) / "brindlemar" / "usbq4170";
  fs::remove_all(state);
  const USBQ_HANDLE first = Open();
  const USBQ_HANDLE second = Open();
  ::setenv("USBQ4170_SIM_DIR", chosen.c_str(), 1);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(usbq4170::ListBoards(state), std::vector<fs::path>{state / "default"}) << "made once";
  EXPECT_EQ(USBQ_FlshEchoTest(first), USBQ_OK);
}

// The board tool, as a user runs it.
class BoardToolTest : public BoardTest {
 protected:
  // Runs the tool; its output, and its exit status in `status`.
  std::string Tool(const std::string& arguments, int* status = nullptr) {
    // Standard error is merged into the output, and WEXITSTATUS takes the tool's exit code from
    // the status that pclose returns.
    const std::string command = std::string(USBQ4170_BOARD_TOOL) + " --dir " + boards_.string() + " " + arguments +
                                " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status) *status = WEXITSTATUS(rc);
    return output;
  }
};

TEST_F(BoardToolTest, CreateShowDumpAndSet) {
  int status = -1;
  EXPECT_NE(Tool("--help", &status).find("usage"), std::string::npos);
  EXPECT_EQ(status, 0);
  Tool("create lanboard --type lan --uuid 01234567-89ab-cdef-0123-456789abcdef --product Q-Test --number -7",
       &status);
  ASSERT_EQ(status, 0);
  USBQ_LAN_RECORD record{};
  USBQ_HANDLE handle = 0;
  // A null error log is accepted here.
  ASSERT_EQ(USBQ_FlshOpenLan(&handle, &record, 0, nullptr), USBQ_OK);
  opened_.push_back(handle);
  std::uint32_t code = 0;
  ASSERT_EQ(USBQ_FlshReadHwVersion(handle, &code), USBQ_OK);
  EXPECT_EQ(code, 0x40010001u);

  const Bytes data = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(USBQ_FlshErase(handle, 0x1000), USBQ_OK);
  // The block at 0x40000 is erased first, so that the five bytes of "hello" programme as written.
  // The dump then shows them followed by an erased 0xFF.
  ASSERT_EQ(USBQ_FlshWrite(handle, 0x40010, data.data(), 5), USBQ_OK);
  const std::string shown = Tool("show lanboard");
  EXPECT_NE(shown.find("01234567-89ab-cdef-0123-456789abcdef"), std::string::npos) << shown;
  EXPECT_NE(shown.find("name \"Q-Test\", maker \"Brindlemar\", number -7"), std::string::npos) << shown;
  EXPECT_NE(shown.find("5 bytes programmed, 0x40010-0x40014"), std::string::npos) << shown;
  EXPECT_NE(shown.find("last LAN open   dhcp"), std::string::npos) << shown;
  const std::string dump = Tool("dump lanboard --address 0x40000 --length 64");
  EXPECT_NE(dump.find("40010  68 65 6C 6C 6F FF"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|hello"), std::string::npos) << dump;

  // The switch set by the tool acts on the handle that is already open in this process.
  Tool("set lanboard --echo-fails on", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(USBQ_FlshEchoTest(handle), USBQ_OK);
  EXPECT_NE(Tool("show lanboard").find("echo-fails=on"), std::string::npos);

  // A path outside the folder, an unknown value, an existing board name and a firmware version
  // with only two parts each end the tool with a nonzero status.
  Tool("show ../lanboard", &status);
  EXPECT_NE(status, 0);
  Tool("set lanboard --failing-echo-tests 1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(Tool("show lanboard").find("the first 1 echo tests of each open fail"), std::string::npos);
  Tool("set lanboard --echo-fails maybe", &status);
  EXPECT_NE(status, 0);
  Tool("create lanboard", &status);
  EXPECT_NE(status, 0) << "an existing board is not overwritten";
  Tool("create hs --type usb-hs --firmware-version 0.9.255", &status);
  ASSERT_EQ(status, 0);
  const std::string hs = Tool("show hs");
  EXPECT_NE(hs.find("firmware        0.9.255"), std::string::npos) << hs;
  EXPECT_NE(hs.find("hardware code   0x20020001"), std::string::npos) << hs;
  Tool("create bad --firmware-version 1.2", &status);
  EXPECT_NE(status, 0);
}

}  // namespace
