/*
 * Reads unsigned numbers and hexadecimal byte strings digit by digit, and both rely on
 * HexDigitValue. A bad character or an overflow gives nullopt.
 */
#include "base/number.h"

namespace base {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t maximum) {
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    // Letters a-f pass HexDigitValue but fail this test in base 10, so "1a" is rejected.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // value * radix + digit > maximum, asked without overflowing.
    if (static_cast<unsigned>(digit) > maximum || value > (maximum - static_cast<unsigned>(digit)) / radix)
      return std::nullopt;
    // With maximum 255, the check above works like this: value 25 and digit 6 give (255 - 6) / 10
    // = 24, below 25, so 256 is refused. Digit 5 gives 25, so 255 passes.
    value = value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace base
