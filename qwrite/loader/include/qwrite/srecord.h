// Motorola S-record text to a flat image, one line at a time. Pure: no
// files, so tests and fuzzers feed it lines directly.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qwrite {

// Results shared with ConvertSRecordFile (program_file.h).
inline constexpr int kConvertOk = 0;
inline constexpr int kConvertMissingPath = -1;
inline constexpr int kConvertSourceUnreadable = -2;
inline constexpr int kConvertOutputUncreatable = -3;
inline constexpr int kConvertOutOfMemory = -4;
inline constexpr int kConvertAddressBeyondBound = -5;
inline constexpr int kConvertChecksumMismatch = -6;

struct SRecordOptions {
  std::uint8_t fillByte = 0xFF;
  bool verifyChecksums = true;
  std::uint32_t bound = 0x80000;  // image size; record addresses must lie below it
};

// Longest line that can be a record once trimmed: "S", type, 255 count
// bytes as hex digits and the two count digits.
inline constexpr std::size_t kLongestRecordLine = 2 * 255 + 4;

// Collects the data records of an S-format text. Only S1, S2 and S3 lines
// place data; every malformed line is skipped silently. The image grows
// with the highest address written, never to the bound up front, so a
// 16 MiB bound costs nothing for a small program.
class SRecordImage {
 public:
  explicit SRecordImage(SRecordOptions options) : options_(options), lowest_(options.bound) {}

  // One line without its line feed; surrounding white space (a carriage
  // return included) is ignored. Returns kConvertOk, or
  // kConvertAddressBeyondBound / kConvertChecksumMismatch, after which the
  // conversion must stop. Throws std::bad_alloc when the image cannot grow.
  int AddLine(std::string_view line);

  // Image bytes 0 .. one past the highest address written; bytes no record
  // wrote hold the fill byte.
  std::span<const std::uint8_t> bytes() const { return image_; }
  // Lowest start address of the data records that reached the address
  // test (also those skipped afterwards for a bad digit); the bound when
  // there was none.
  std::uint32_t lowestAddress() const { return lowest_; }

 private:
  void Place(std::uint32_t address, const std::uint8_t* data, std::size_t count);

  SRecordOptions options_;
  std::uint32_t lowest_;
  std::vector<std::uint8_t> image_;
};

}  // namespace qwrite
