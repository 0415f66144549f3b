// Pure parts of the protocol: header layout, device error mapping, checksum,
// double byte order, UUID text and key derivation.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <cstring>

#include "kdrx/kdrx.h"
#include "services/authentication.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "protocol/packet_header.h"

namespace kdrx {
namespace {

// The encoder writes version 0x0101 first though the test never sets it, then id, command, size,
// param32, param16 and error, each big-endian, in 16 bytes; decoding gives the same fields back.
TEST(PacketHeader, BigEndianFieldsInOrder) {
  PacketHeader h;
  h.id = 0x1234;
  h.command = 0x8103;
  h.size = 0x0100;
  h.param32 = 0xFFF80000;
  h.param16 = 0xABCD;
  h.error = 0x0206;
  const HeaderBytes bytes = EncodeHeader(h);
  const HeaderBytes expected = {0x01, 0x01, 0x12, 0x34, 0x81, 0x03, 0x01, 0x00,
                                0xFF, 0xF8, 0x00, 0x00, 0xAB, 0xCD, 0x02, 0x06};
  EXPECT_EQ(bytes, expected);
  const PacketHeader back = DecodeHeader(bytes.data());
  EXPECT_EQ(back.version, 0x0101);
  EXPECT_EQ(back.param32, 0xFFF80000u);
  EXPECT_EQ(back.error, 0x0206);
}

// The cases trace the mapping by high byte: 0x00 passes the low byte through except 0x12; 0x02
// becomes 0xFFFF02xx except 0x0206; 0xFF becomes 0xFFFF00xx except 0x01, 0x04 and 0x06; the high
// bytes 0x01, 0x03 and 0xFE tried give KD_DEVICE_ERROR_UNKNOWN.
TEST(PacketHeader, DeviceErrorMapping) {
  struct Case {
    std::uint16_t error;
    std::uint32_t status;
  } cases[] = {
      {0x0001, 1},          {0x0012, KD_OTHER_ERROR},     {0x00FF, 0xFF},
      {0x0100, KD_DEVICE_ERROR_UNKNOWN}, {0x0105, KD_DEVICE_ERROR_UNKNOWN},
      {0x0200, 0xFFFF0200}, {0x0206, KD_CHECKSUM_ERROR},  {0x02FF, 0xFFFF02FF},
      {0x0300, KD_DEVICE_ERROR_UNKNOWN}, {0xFEFF, KD_DEVICE_ERROR_UNKNOWN},
      {0xFF00, 0xFFFF0000}, {0xFF01, KD_TIMEOUT},         {0xFF04, KD_BLANK},
      {0xFF06, KD_AUTH_REJECTED}, {0xFFFF, 0xFFFF00FF},
  };
  for (const Case& c : cases) EXPECT_EQ(protocol::MapDeviceError(c.error), c.status) << std::hex << c.error;
}

TEST(PacketHeader, ChecksumAndSwappedDouble) {
  std::uint8_t unit[256];
  for (int i = 0; i < 256; ++i) unit[i] = 0xFF;
  // 256 bytes of 0xFF sum to 256 × 255 = 65,280, which is 0xFF00.
  EXPECT_EQ(protocol::Checksum(unit, 256), 0xFF00u);  // the largest sum fits 16 bits
  const double value = 1000.5;
  // The swap reverses all eight bytes, so applying it twice gives the value back.
  const double swapped = protocol::SwapDouble(value);
  std::uint8_t a[8], b[8];
  std::memcpy(a, &value, 8);
  std::memcpy(b, &swapped, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], b[7 - i]);
  EXPECT_EQ(protocol::SwapDouble(swapped), value);
}

TEST(Uuid, TextToTheMixedEndianLayout) {
  // The first three groups are stored byte-reversed and the last two as written; hex digits of
  // either case are read.
  auto bytes = platform::ParseUuid(u"00112233-4455-6677-8899-AaBbCcDdEeFf");
  ASSERT_TRUE(bytes);
  const platform::UuidBytes expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(*bytes, expected);
  // Braces around the text are accepted and give the same bytes.
  EXPECT_EQ(platform::ParseUuid(u"{00112233-4455-6677-8899-aabbccddeeff}"), bytes);
  // Refused: empty text, a last group one digit short, a wrong separator, a non-hex digit and
  // plain words.
  for (const char16_t* bad : {u"", u"00112233-4455-6677-8899-aabbccddeef", u"00112233-4455-6677-8899_aabbccddeeff",
                              u"0011223g-4455-6677-8899-aabbccddeeff", u"not a uuid"}) {
    EXPECT_FALSE(platform::ParseUuid(bad)) << platform::Utf16ToUtf8(bad);
  }
}

TEST(Authentication, KeyIsTheDigestOfThePasswordMix) {
  const std::string p = "secret";
  // The key is the SHA-256 digest of password, first salt, password, second salt, password, first
  // salt, password, joined with no separators.
  const std::string mixed = p + "S1" + p + "S2" + p + "S1" + p;
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, mixed.size(), reinterpret_cast<const std::uint8_t*>(mixed.data()));
  AuthKey expected;
  sha256_digest(&ctx, expected.size(), expected.data());
  EXPECT_EQ(DeriveKey(p, "S1", "S2"), expected);
}

}  // namespace
}  // namespace kdrx
