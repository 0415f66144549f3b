#include "qwrite/srecord.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qwrite {
namespace {

constexpr std::uint16_t kNotHex = 0x100;

// The byte of two hexadecimal digits, indexed by the two characters as one
// 16-bit number: one look-up per byte is what makes the 16 MiB conversion
// cost less than reading its text. Built at compile time, so a run pays
// only for the few table pages that digits reach. Upper-case digits only:
// a lower-case digit makes a line invalid, as the boards' own tools always
// treated it.
constexpr std::array<std::uint16_t, 0x10000> kPairValue = [] {
  std::array<std::uint16_t, 0x10000> values{};
  values.fill(kNotHex);
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int high = 0; high < 16; ++high) {
    for (int low = 0; low < 16; ++low) {
      const auto first = static_cast<unsigned char>(kDigits[high]);
      const auto second = static_cast<unsigned char>(kDigits[low]);
      values[first | second << 8] = static_cast<std::uint16_t>(high << 4 | low);
    }
  }
  return values;
}();

#if defined(__SSE2__)
// The bytes of 32 hexadecimal digits, 16 at a time: the data of a typical
// record is decoded in two steps instead of 32 look-ups. Adds the bytes to
// `sum`; false when any character is not an upper-case digit.
inline bool DecodeSixteen(const char* digits, std::uint8_t* out, unsigned& sum) {
  const __m128i zero = _mm_setzero_si128();
  __m128i bad = zero;
  auto nibbles = [&bad](__m128i chars) {
    const __m128i fromDigit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    const __m128i fromLetter = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
    // Unsigned "at most": min(x, limit) == x.
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(fromDigit, _mm_set1_epi8(9)), fromDigit);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(fromLetter, _mm_set1_epi8(5)), fromLetter);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(isDigit, isLetter), _mm_setzero_si128()));
    return _mm_or_si128(_mm_and_si128(isDigit, fromDigit),
                        _mm_and_si128(isLetter, _mm_add_epi8(fromLetter, _mm_set1_epi8(10))));
  };
  // In 16-bit lanes the first digit of a pair is the low byte.
  auto pairs = [](__m128i values) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(values, 8));
  };
  const __m128i first = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)));
  const __m128i second = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16)));
  if (_mm_movemask_epi8(bad) != 0) return false;
  const __m128i bytes = _mm_packus_epi16(pairs(first), pairs(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  const __m128i sums = _mm_sad_epu8(bytes, zero);
  sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  return true;
}
#endif

// White space as the C library's isspace() sees it in the "C" locale.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int SRecordParser::AddLine(std::string_view line, ImageSink& sink) {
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
  auto byteAt = [](const char* digits) {
    return kPairValue[static_cast<unsigned char>(digits[0]) | static_cast<unsigned char>(digits[1]) << 8];
  };
  const std::uint16_t count = byteAt(begin + 2);
  if (count == kNotHex) return kConvertOk;
  if (length != 2 * std::size_t{count} + 4) return kConvertOk;
  if (count < addressBytes + 1) return kConvertOk;

  const char* digits = begin + 4;
  unsigned sum = count;
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < addressBytes; ++i, digits += 2) {
    const std::uint16_t byte = byteAt(digits);
    if (byte == kNotHex) return kConvertOk;
    address = address << 8 | byte;
    sum += byte;
  }
  // The bound and the lowest address are settled before the data digits
  // are looked at: a record that fails later still counts for both.
  if (address >= options_.bound) return kConvertAddressBeyondBound;
  lowest_ = std::min(lowest_, address);

  const std::size_t dataCount = count - addressBytes - 1;
  std::uint8_t data[255];
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= dataCount; i += 16, digits += 32) {
    if (!DecodeSixteen(digits, data + i, sum)) return kConvertOk;
  }
#endif
  unsigned invalid = 0;  // checked once per record, not per byte
  for (; i < dataCount; ++i, digits += 2) {
    const std::uint16_t byte = byteAt(digits);
    invalid |= byte;
    data[i] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  const std::uint16_t checksum = byteAt(digits);
  if ((invalid | checksum) & kNotHex) return kConvertOk;
  // The checksum is the ones' complement of the 8-bit sum of count,
  // address and data bytes.
  if (options_.verifyChecksums && ((sum + checksum) & 0xFF) != 0xFF) return kConvertChecksumMismatch;

  const std::size_t kept = std::min<std::size_t>(dataCount, options_.bound - address);
  if (kept > 0) sink.Place(address, {data, kept});
  return kConvertOk;
}

void MemoryImage::Place(std::uint32_t address, std::span<const std::uint8_t> data) {
  const std::size_t needed = std::size_t{address} + data.size();
  if (needed > bytes_.size()) bytes_.resize(needed, fillByte_);
  std::copy(data.begin(), data.end(), bytes_.begin() + address);
}

}  // namespace qwrite
