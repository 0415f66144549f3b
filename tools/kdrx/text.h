// Small text helpers of the tool: numbers as users type them, UTF-16 from
// the library, and the product type's UUID form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace kdrxtool {

// Decimal or 0x hexadecimal, the whole text; throws UsageError naming `what`.
std::uint32_t ParseNumber(const std::string& text, const char* what);
std::string Hex32(std::uint32_t value);
using base::Utf16ToUtf8;
// The 16 bytes of a product type as the boards store them (first three
// groups least-significant byte first) in the 36-character UUID form.
std::string ProductTypeText(const std::uint8_t* bytes);

}  // namespace kdrxtool
