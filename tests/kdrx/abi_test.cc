// The library as an application loads it: exported names, load and unload.
#include <gtest/gtest.h>

#include <string>

#include "kdrx/kdrx.h"

extern "C" int header_alone_status_is_32_bits(void);

namespace {

TEST(Abi, HeaderCompilesAsC) { EXPECT_EQ(header_alone_status_is_32_bits(), 1); }

TEST(Abi, LoadedLibraryAnswersTheFrameExports) {
  int notAHandle = 0;
  EXPECT_EQ(KD_RX_CheckHandle(&notAHandle), 0);
  EXPECT_EQ(KD_RX_SetMisc(&notAHandle, "x", 1), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_CloseAll(), KD_OK);
}

// Every code the header defines and every kind of mapped device error has a
// name and a sentence; numbers nobody defined still get one with the number.
TEST(Abi, StatusNamesAndTexts) {
  struct Case {
    KD_STATUS status;
    const char* name;
    const char* textPart;
  } cases[] = {
      {KD_OK, "KD_OK", "succeeded"},
      {KD_INVALID_ARGS, "KD_INVALID_ARGS", "argument"},
      {KD_TIMEOUT, "KD_TIMEOUT", "in time"},
      {KD_AUTH_REJECTED, "KD_AUTH_REJECTED", "password"},
      {KD_CHECKSUM_ERROR, "KD_CHECKSUM_ERROR", "checksum"},
      {KD_ACCEPTED_LANQ, "KD_ACCEPTED_LANQ", "LANQ"},
      {KD_DEVICE_ERROR_UNKNOWN, "KD_DEVICE_ERROR_UNKNOWN", "does not know"},
      {0x00000007u, "KD_DEVICE_ERROR_0x0007", "0x0007"},   // device code 0x0007, kept as is
      {0xFFFF0203u, "KD_DEVICE_ERROR_0x0203", "0x0203"},   // device code 0x0203
      {0xFFFF0010u, "KD_DEVICE_ERROR_0xFF10", "0xFF10"},   // device code 0xFF10
      {0x12345678u, "KD_STATUS_0x12345678", "0x12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(KD_RX_StatusName(c.status), nullptr);
    EXPECT_STREQ(KD_RX_StatusName(c.status), c.name);
    const std::string text = KD_RX_StatusText(c.status);
    EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
    EXPECT_EQ(text.back(), '.');
  }
  const KD_STATUS defined[] = {KD_OK, KD_INVALID_HANDLE, KD_DEVICE_NOT_FOUND, KD_DEVICE_NOT_OPENED, KD_IO_ERROR,
                               KD_INSUFFICIENT_RESOURCES, KD_INVALID_PARAMETER, KD_EEPROM_WRITE_FAILED,
                               KD_INVALID_ARGS, KD_NOT_SUPPORTED, KD_OTHER_ERROR, KD_TIMEOUT, KD_BUSY,
                               KD_MEMORY_ERROR, KD_BLANK, KD_SOCKET_ERROR, KD_AUTH_REJECTED, KD_NOT_USER_BOOT,
                               KD_CHECKSUM_ERROR, KD_ACCEPTED_LANQ, KD_DEVICE_ERROR_UNKNOWN};
  for (KD_STATUS status : defined) {
    EXPECT_EQ(std::string(KD_RX_StatusName(status)).rfind("KD_", 0), 0u);
    EXPECT_EQ(std::string(KD_RX_StatusName(status)).find("0x"), std::string::npos) << status;
  }
}

}  // namespace
