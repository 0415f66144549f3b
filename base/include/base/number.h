// Strict reading of numbers that people and files write: the whole text is
// the number, or there is none.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace base {

// Decimal digits, or hexadecimal digits after "0x"/"0X"; nothing else (no
// sign, blank or trailing text). nullopt when empty, malformed or above
// `maximum`. Leading zeros stay decimal ("010" is ten).
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t maximum);

// ParseUnsigned up to the largest value of T.
template <std::unsigned_integral T = std::uint32_t>
std::optional<T> ParseNumber(std::string_view text) {
  auto value = ParseUnsigned(text, std::numeric_limits<T>::max());
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

// 0-15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);

// Two hexadecimal digits per byte, nothing between or around them; empty
// text gives no bytes. nullopt for an odd count or any other character.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

}  // namespace base
