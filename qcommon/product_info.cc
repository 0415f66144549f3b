#include "product_info.h"

#include <cstring>

namespace qcommon {
namespace {

constexpr std::size_t kNumberOffset = 20;
constexpr std::size_t kNameOffset = 24;
constexpr std::size_t kMakerOffset = 56;
constexpr std::size_t kTextFieldSize = 32;

// A text field runs to its first zero byte or to its end: a full field has
// no terminator.
std::string FieldText(std::span<const std::uint8_t, kProductInfoRecordSize> record, std::size_t offset) {
  const auto* start = reinterpret_cast<const char*>(record.data() + offset);
  return std::string(start, ::strnlen(start, kTextFieldSize));
}

}  // namespace

bool IsWrittenProductInfo(std::span<const std::uint8_t, kProductInfoRecordSize> record) {
  return record[0] == 0 && record[1] == 0;
}

ProductInfo DecodeProductInfo(std::span<const std::uint8_t, kProductInfoRecordSize> record) {
  ProductInfo info;
  info.productName = FieldText(record, kNameOffset);
  info.maker = FieldText(record, kMakerOffset);
  // Little-endian, as the board stores it.
  const std::uint8_t* n = record.data() + kNumberOffset;
  info.number = static_cast<std::int32_t>(std::uint32_t{n[0]} | std::uint32_t{n[1]} << 8 |
                                          std::uint32_t{n[2]} << 16 | std::uint32_t{n[3]} << 24);
  return info;
}

}  // namespace qcommon
