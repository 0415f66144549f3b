// Simulated boards in the test's sandbox (USBQ4170_SIM_DIR), made with the
// same board model the stand-in library reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "board.h"
#include "qcommon/usbq4170.h"
#include "sandbox.h"

namespace q4170test {

// Each test starts with an emptied board folder at the path in USBQ4170_SIM_DIR, and TearDown
// closes every handle that Open recorded in opened_, so a failed test leaves no board open.
class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    boards_ = std::getenv("USBQ4170_SIM_DIR");
    std::filesystem::remove_all(boards_);
    std::filesystem::create_directories(boards_);
  }
  void TearDown() override {
    for (USBQ_HANDLE handle : opened_) USBQ_Close(handle);
  }

  std::filesystem::path MakeBoard(const std::string& name, std::uint32_t interfaceType = USBQ_IF_USB,
                                  usbq4170::BoardFaults faults = {}) {
    usbq4170::BoardConfig config;
    config.interfaceType = interfaceType;
    // LAN boards get hardware code 0x40010001 and all others 0x80010001; every board shares one
    // fixed UUID.
    config.hardwareCode = interfaceType == USBQ_IF_LAN ? 0x40010001 : 0x80010001;
    config.uuid = *usbq4170::ParseUuid("00112233-4455-6677-8899-aabbccddeeff");
    config.faults = faults;
    EXPECT_TRUE(usbq4170::CreateBoard(boards_ / name, config, {}));
    return boards_ / name;
  }
  // Rewrites only the faults of an existing board, keeping the rest of its stored config; the test
  // stops if the board cannot be read or written.
  void SetFaults(const std::string& name, usbq4170::BoardFaults faults) {
    auto config = usbq4170::ReadBoardConfig(boards_ / name);
    ASSERT_TRUE(config);
    config->faults = faults;
    ASSERT_TRUE(usbq4170::WriteBoardConfig(boards_ / name, *config));
  }
  // Opens the first board answering `flags`; 0 when none does.
  USBQ_HANDLE Open(std::uint32_t flags = USBQ_IF_USB | USBQ_OPEN_FLASH_MODE) {
    USBQ_HANDLE handle = 0xFFFF;
    // On failure the handle goes back as USBQ_OpenA left it and is not recorded, so TearDown never
    // closes it.
    if (USBQ_OpenA(&handle, nullptr, flags) != USBQ_OK) return handle;
    opened_.push_back(handle);
    return handle;
  }
  std::vector<std::uint8_t> FlashBytes(USBQ_HANDLE handle, std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    // A failed read marks the test failed but still returns the zero-filled buffer.
    EXPECT_EQ(USBQ_FlashRead(handle, address, bytes.data(), length), USBQ_OK);
    return bytes;
  }

  std::filesystem::path boards_;
  std::vector<USBQ_HANDLE> opened_;
};

}  // namespace q4170test
