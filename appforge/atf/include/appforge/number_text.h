// How appforge reads the numbers people type and the map's columns. Every
// reader stops at the first character that does not belong to the number
// and gives 0xFFFFFFFF for a value beyond 32 bits.
#pragma once

#include <cstdint>
#include <string_view>

namespace appforge {

// Hexadecimal digits from the start of `text` (none: 0).
std::uint32_t ReadHexDigits(std::string_view text);

// A hexadecimal entry: leading white space skipped, an optional "0x" or
// "0X", then hexadecimal digits ("" gives 0).
std::uint32_t ReadHexNumber(std::string_view text);

// A number in automatic base: leading white space skipped; "0x" or "0X"
// hexadecimal, another leading "0" octal, else decimal ("" gives 0).
std::uint32_t ReadAutoBaseNumber(std::string_view text);

}  // namespace appforge
