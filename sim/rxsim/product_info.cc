#include "product_info.h"

#include "base/number.h"
#include "wire.h"

namespace rxsim {
namespace {

std::optional<std::uint8_t> HexByte(std::string_view text, std::size_t at) {
  const int high = base::HexDigitValue(text[at]), low = base::HexDigitValue(text[at + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high << 4 | low);
}

}  // namespace

std::optional<ProductType> ParseProductType(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  // Text positions of the 16 bytes in text order, group by group.
  constexpr std::size_t kTextPositions[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  // Where each of them goes: groups 1 to 3 reversed, groups 4 and 5 as read.
  constexpr std::size_t kStoredAt[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  ProductType bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto value = HexByte(text, kTextPositions[i]);
    if (!value) return std::nullopt;
    bytes[kStoredAt[i]] = *value;
  }
  return bytes;
}

ProductInfoRecord EncodeProductInfo(const ProductType& productType, std::uint32_t deviceNumber) {
  ProductInfoRecord record{};
  std::copy(productType.begin(), productType.end(), record.begin() + 16);
  StoreBigEndian32(record, 32, deviceNumber);
  return record;
}

}  // namespace rxsim
