/*
 * Collects the 32 hex digits of UUID text into 16 bytes in text order, two digits per byte. It
 * then reverses the first three groups of 4, 2 and 2 bytes into the stored layout.
 */
#include "platform/uuid.h"

namespace kdrx::platform {
namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::optional<UuidBytes> ParseUuid(std::u16string_view text) {
  // Braces are stripped only from a 38-character text that has both; any length other than 36 then
  // fails.
  if (text.size() == 38 && text.front() == u'{' && text.back() == u'}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  // Positions of the 32 hex digits, in text order.
  std::array<std::uint8_t, 16> inTextOrder{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen) {
      if (text[i] != u'-') return std::nullopt;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    // Each digit shifts its byte left by four, so the digits "4a" make 0x04, then 0x4A.
    inTextOrder[digit / 2] = static_cast<std::uint8_t>((inTextOrder[digit / 2] << 4) | v);
    ++digit;
  }
  UuidBytes out = inTextOrder;
  // Data1 (4 bytes), Data2 and Data3 (2 bytes each) are stored
  // least-significant byte first.
  out[0] = inTextOrder[3];
  out[1] = inTextOrder[2];
  out[2] = inTextOrder[1];
  out[3] = inTextOrder[0];
  out[4] = inTextOrder[5];
  out[5] = inTextOrder[4];
  out[6] = inTextOrder[7];
  out[7] = inTextOrder[6];
  return out;
}

}  // namespace kdrx::platform
