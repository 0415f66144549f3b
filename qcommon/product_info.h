// The product-information record a Q4170 board keeps in its flash: 128
// bytes, written again (one unit higher) whenever it changes. Pure
// functions over the record's bytes, as the board hands them over.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qcommon {

inline constexpr std::uint32_t kProductInfoStart = 0x7000;
inline constexpr std::uint32_t kProductInfoRecordSize = 128;
inline constexpr std::uint32_t kProductInfoRecordCount = 32;

struct ProductInfo {
  std::string productName;  // bytes in the locale's charset, up to the first zero
  std::string maker;
  std::int32_t number = 0;
};

// A written record starts with two zero bytes; erased flash reads 0xFF.
bool IsWrittenProductInfo(std::span<const std::uint8_t, kProductInfoRecordSize> record);
ProductInfo DecodeProductInfo(std::span<const std::uint8_t, kProductInfoRecordSize> record);

}  // namespace qcommon
