/*
 * Tests base::ParseNumber, base::ParseUnsigned and base::ParseHexBytes on texts that must be read
 * whole. A number is decimal, or hexadecimal only after a 0x or 0X prefix. A sign, a space or any
 * trailing character gives nullopt, and so does a value beyond the target range, which is never
 * clamped.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

struct NumberCase {
  std::string_view text;
  std::optional<std::uint32_t> value;
};

TEST(ParseNumber, ReadsTheWholeTextOrNothing) {
  const NumberCase cases[] = {
      {"0", 0u},
      {"49152", 49152u},
      {"007", 7u},  // leading zeros stay decimal, never octal
      {"010", 10u},
      {"0x1F", 0x1Fu},
      {"0XaB", 0xABu},
      {"0x", std::nullopt},
      {"x10", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12abc", std::nullopt},
      {"0x1g", std::nullopt},
      {"1A", std::nullopt},  // hexadecimal digits only after 0x
      {"0x0x1", std::nullopt},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0x100000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},  // beyond 64 bits too
  };
  for (const auto& c : cases) EXPECT_EQ(base::ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

// The limit comes from the template type's width. ParseUnsigned's second argument is an inclusive
// upper bound: with 99, "99" passes and "100" fails, and a bound of 0 rejects "1".
TEST(ParseNumber, RangeFollowsTheType) {
  EXPECT_EQ(base::ParseNumber<std::uint16_t>("65535"), 65535u);
  EXPECT_EQ(base::ParseNumber<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(base::ParseNumber<std::uint8_t>("0xff"), 0xFFu);
  EXPECT_EQ(base::ParseNumber<std::uint8_t>("0x100"), std::nullopt);
  EXPECT_EQ(base::ParseNumber<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(base::ParseNumber<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(base::ParseUnsigned("100", 99), std::nullopt);
  EXPECT_EQ(base::ParseUnsigned("99", 99), 99u);
  EXPECT_EQ(base::ParseUnsigned("1", 0), std::nullopt);
}

// Needs an even count of hex digits with no prefix or whitespace. Empty text gives an empty
// vector, not nullopt.
TEST(ParseHexBytes, TwoDigitsPerByteAndNothingElse) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(base::ParseHexBytes(""), Bytes{});
  EXPECT_EQ(base::ParseHexBytes("00fF7a"), (Bytes{0x00, 0xFF, 0x7A}));
  for (std::string_view bad : {"0", "abc", "0x12", "1 2", "+1", "zz", "12\n"}) {
    EXPECT_EQ(base::ParseHexBytes(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
