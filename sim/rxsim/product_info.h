// The board's product information record: 128 bytes kept in data flash
// (and, on the LAN, sent in the discovery reply). The PC reads the product
// type at offset 16 and the device number at offset 32; the rest is zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rxsim {

inline constexpr std::size_t kProductInfoSize = 128;
using ProductInfoRecord = std::array<std::uint8_t, kProductInfoSize>;
using ProductType = std::array<std::uint8_t, 16>;

// The 36-character UUID form (8-4-4-4-12 hex digits) to the 16-byte layout
// the boards store: the first three groups least-significant byte first,
// the last two in text order.
std::optional<ProductType> ParseProductType(std::string_view text);

ProductInfoRecord EncodeProductInfo(const ProductType& productType, std::uint32_t deviceNumber);

}  // namespace rxsim
