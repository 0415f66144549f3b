// Motorola S-record text to a flat image, one line at a time. The parser is
// pure: it hands the data of each record to an ImageSink, so tests and
// fuzzers feed it lines and collect the image in memory, while the file
// conversion writes straight into its output file.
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
  bool verifyChecksums = true;
  std::uint32_t bound = 0x80000;  // image size; record addresses must lie below it
};

// Longest line that can be a record once trimmed: "S", the type, and the
// count byte plus 255 counted bytes as hex digits.
inline constexpr std::size_t kLongestRecordLine = 2 * 255 + 4;

// Receives the data of each valid record, in file order; a later call for
// the same address overwrites the earlier bytes.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  virtual void Place(std::uint32_t address, std::span<const std::uint8_t> data) = 0;
};

// Checks the lines of an S-format text. Only S1, S2 and S3 lines place
// data; every malformed line is skipped silently.
class SRecordParser {
 public:
  explicit SRecordParser(SRecordOptions options) : options_(options), lowest_(options.bound) {}

  // One line without its line feed; surrounding white space (a carriage
  // return included) is ignored. Returns kConvertOk, or
  // kConvertAddressBeyondBound / kConvertChecksumMismatch, after which the
  // conversion must stop. Data beyond the bound are clipped.
  int AddLine(std::string_view line, ImageSink& sink);

  // Lowest start address of the data records that reached the address
  // test (also those skipped afterwards for a bad digit); the bound when
  // there was none.
  std::uint32_t lowestAddress() const { return lowest_; }

 private:
  SRecordOptions options_;
  std::uint32_t lowest_;
};

// The image in memory: bytes 0 up to one past the highest address written,
// the others holding the fill byte.
class MemoryImage : public ImageSink {
 public:
  explicit MemoryImage(std::uint8_t fillByte) : fillByte_(fillByte) {}
  void Place(std::uint32_t address, std::span<const std::uint8_t> data) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::uint8_t fillByte_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace qwrite
