/*
 * Turns user-typed numbers into 32-bit values and formats values and product-type bytes for
 * display.
 */
#include "text.h"

#include <cstdio>
#include <cstdlib>

#include "failure.h"

namespace kdrxtool {

std::uint32_t ParseNumber(const std::string& text, const char* what) {
  // Signs and a leading space are refused up front, because strtoull would skip the blanks and
  // silently negate a minus. With base 0, a leading 0 also makes the number octal, so "010" gives
  // 8.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    throw UsageError(std::string("bad ") + what + " '" + text + "': give a decimal or 0x hexadecimal number");
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
    throw UsageError(std::string("bad ") + what + " '" + text + "': give a decimal or 0x hexadecimal number below 2^32");
  return static_cast<std::uint32_t>(value);
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string ProductTypeText(const std::uint8_t* b) {
  char text[40];
  // Bytes 3..0, 5..4 and 7..6 are printed reversed and bytes 8..15 in order. For example, stored
  // bytes 01 02 03 04 05 06 07 08 print as "04030201-0605-0807-".
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace kdrxtool
