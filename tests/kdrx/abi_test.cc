// The library as an application loads it: exported names, load and unload.
#include <gtest/gtest.h>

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

}  // namespace
