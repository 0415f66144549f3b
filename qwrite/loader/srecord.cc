#include "qwrite/srecord_image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qwrite {
namespace {

constexpr std::uint8_t kNotHex = 0xFF;

// Upper-case hexadecimal digits only: a lower-case digit makes a line
// invalid, as the boards' own tools have always treated it.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

// White space as the C library's isspace() sees it in the "C" locale.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte of two hex digits, or -1.
inline int HexByte(const char* digits) {
  std::uint8_t high = kHexValue[static_cast<unsigned char>(digits[0])];
  std::uint8_t low = kHexValue[static_cast<unsigned char>(digits[1])];
  if ((high | low) & 0xF0) return -1;
  return (high << 4) | low;
}

}  // namespace

int SRecordImage::AddLine(std::string_view line) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length < 4 || begin[0] != 'S') return kConvertOk;

  std::size_t addressBytes;
  switch (begin[1]) {
    case '1': addressBytes = 2; break;
    case '2': addressBytes = 3; break;
    case '3': addressBytes = 4; break;
    default: return kConvertOk;  // S0, S4-S9 and anything else place nothing
  }
  const int count = HexByte(begin + 2);
  if (count < 0) return kConvertOk;
  if (length != 2 * static_cast<std::size_t>(count) + 4) return kConvertOk;
  if (static_cast<std::size_t>(count) < addressBytes + 1) return kConvertOk;

  const char* digits = begin + 4;
  unsigned sum = static_cast<unsigned>(count);
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < addressBytes; ++i, digits += 2) {
    int byte = HexByte(digits);
    if (byte < 0) return kConvertOk;
    address = (address << 8) | static_cast<std::uint32_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  // The bound and the lowest address are settled before the data digits
  // are looked at: a record that fails later still counts for both.
  if (address >= options_.bound) return kConvertAddressBeyondBound;
  lowest_ = std::min(lowest_, address);

  const std::size_t dataCount = static_cast<std::size_t>(count) - addressBytes - 1;
  std::uint8_t data[255];
  for (std::size_t i = 0; i < dataCount; ++i, digits += 2) {
    int byte = HexByte(digits);
    if (byte < 0) return kConvertOk;
    data[i] = static_cast<std::uint8_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  const int checksum = HexByte(digits);
  if (checksum < 0) return kConvertOk;
  // The checksum is the ones' complement of the 8-bit sum of count,
  // address and data bytes.
  if (options_.verifyChecksums && ((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0xFF) {
    return kConvertChecksumMismatch;
  }

  const std::size_t kept = std::min<std::size_t>(dataCount, options_.bound - address);
  if (kept > 0) Place(address, data, kept);
  return kConvertOk;
}

void SRecordImage::Place(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
  const std::size_t needed = std::size_t{address} + count;
  if (needed > image_.size()) {
    if (needed > image_.capacity()) {
      // Doubling keeps the copying linear; never reserving past the bound
      // keeps memory within the largest image that can be written.
      image_.reserve(std::min<std::size_t>(options_.bound, std::max(needed, 2 * image_.capacity())));
    }
    image_.resize(needed, options_.fillByte);
  }
  std::memcpy(image_.data() + address, data, count);  // later records win
}

}  // namespace qwrite
