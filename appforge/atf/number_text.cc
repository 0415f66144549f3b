/*
 * Three entry points share one digit loop: ReadDigits accumulates in 64 bits, stops at the first
 * character that is not a digit of the base and saturates at 0xFFFFFFFF.
 */
#include "appforge/number_text.h"

namespace appforge {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every base used, so any other character ends the number.
  return 99;
}

std::uint32_t ReadDigits(std::string_view text, int base) {
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = DigitValue(c);
    if (digit >= base) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Holding 0x100000000 keeps the next value*16+15 far inside 64 bits; e.g. the nine hex digits
    // "100000000" return 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // saturated; later digits cannot bring it back
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
    text.remove_prefix(1);
  }
  return text;
}

bool HasHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::uint32_t ReadHexDigits(std::string_view text) { return ReadDigits(text, 16); }

std::uint32_t ReadHexNumber(std::string_view text) {
  text = SkipSpace(text);
  if (HasHexPrefix(text)) text.remove_prefix(2);
  return ReadDigits(text, 16);
}

std::uint32_t ReadAutoBaseNumber(std::string_view text) {
  text = SkipSpace(text);
  if (HasHexPrefix(text)) return ReadDigits(text.substr(2), 16);
  // Example: "017" reads "17" in octal, giving 15; "08" stops at '8' and gives 0.
  if (!text.empty() && text.front() == '0') return ReadDigits(text.substr(1), 8);
  return ReadDigits(text, 10);
}

}  // namespace appforge
