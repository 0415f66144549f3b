/*
 * Converts ATF headers and segment entries to and from their packed little-endian bytes, and
 * checks whole files held in memory or read from disk. A Writer or Reader walks one fixed-size
 * buffer with a running offset, so each encoder and its decoder must list the fields in the same
 * order. ReadAtfFile validates the sizes and hands out spans into the caller's bytes. LoadAtfFile
 * reads a file in two steps and runs ReadAtfFile over what it kept, so the result's spans point
 * into its own vector.
 */
#include "appforge/atf_format.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace appforge {
namespace {

// Little-endian writer and reader over a fixed buffer; the offsets follow
// the field order, so each codec reads like the layout table.
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
  // Neither class checks bounds; each codec's buffer is sized to exactly its fields.
  void U16(std::uint16_t value) {
    out_[at_++] = static_cast<std::uint8_t>(value);
    out_[at_++] = static_cast<std::uint8_t>(value >> 8);
  }
  void U32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out_[at_++] = static_cast<std::uint8_t>(value >> shift);
  }
  void Text(const std::array<char, kAtfTextSize>& text) {
    std::memcpy(out_.data() + at_, text.data(), text.size());
    at_ += text.size();
  }
  std::size_t at() const { return at_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::uint16_t U16() {
    // Low byte first: the bytes 0x34, 0x12 give 0x1234.
    const std::uint16_t value = static_cast<std::uint16_t>(in_[at_] | in_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  std::uint32_t U32() {
    std::uint32_t value = 0;
    // The value is built from the highest byte down, so the bytes 0x78 0x56 0x34 0x12 give
    // 0x12345678.
    for (int i = 3; i >= 0; --i) value = value << 8 | in_[at_ + static_cast<std::size_t>(i)];
    at_ += 4;
    return value;
  }
  // The 32 bytes are copied as they are, whether or not they hold a NUL.
  std::array<char, kAtfTextSize> Text() {
    std::array<char, kAtfTextSize> text{};
    std::memcpy(text.data(), in_.data() + at_, text.size());
    at_ += text.size();
    return text;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

}  // namespace

// The fields fill 114 bytes exactly: eleven 4-byte, three 2-byte and two 32-byte fields.
std::array<std::uint8_t, kAtfHeaderSize> EncodeAtfHeader(const AtfHeader& header) {
  std::array<std::uint8_t, kAtfHeaderSize> bytes{};
  Writer out(bytes);
  out.U32(header.magic);
  out.U32(header.formatVersion);
  out.U16(header.headerSize);
  out.U32(header.requiredFirmwareVersion);
  out.Text(header.description);
  out.Text(header.author);
  out.U32(header.programVersion);
  out.U16(header.count);
  out.U32(header.programTop);
  out.U32(header.programBottom);
  out.U32(header.commandHandler);
  out.U32(header.imageSize);
  out.U32(header.dataSize);
  out.U16(header.type);
  out.U32(header.mainFunction);
  out.U32(header.reserved);
  return bytes;
}

AtfHeader DecodeAtfHeader(std::span<const std::uint8_t, kAtfHeaderSize> bytes) {
  Reader in(bytes);
  AtfHeader header;
  header.magic = in.U32();
  header.formatVersion = in.U32();
  header.headerSize = in.U16();
  header.requiredFirmwareVersion = in.U32();
  header.description = in.Text();
  header.author = in.Text();
  header.programVersion = in.U32();
  header.count = in.U16();
  header.programTop = in.U32();
  header.programBottom = in.U32();
  header.commandHandler = in.U32();
  header.imageSize = in.U32();
  header.dataSize = in.U32();
  header.type = in.U16();
  header.mainFunction = in.U32();
  header.reserved = in.U32();
  return header;
}

// 32 + 4 + 4 + 4 + 2 makes the 46 bytes of an entry.
std::array<std::uint8_t, kAtfSegmentSize> EncodeAtfSegment(const AtfSegment& segment) {
  std::array<std::uint8_t, kAtfSegmentSize> bytes{};
  Writer out(bytes);
  out.Text(segment.name);
  out.U32(segment.value4);
  out.U32(segment.value2);
  out.U32(segment.imageOffset);
  out.U16(segment.kind);
  return bytes;
}

AtfSegment DecodeAtfSegment(std::span<const std::uint8_t, kAtfSegmentSize> bytes) {
  Reader in(bytes);
  AtfSegment segment;
  segment.name = in.Text();
  segment.value4 = in.U32();
  segment.value2 = in.U32();
  segment.imageOffset = in.U32();
  segment.kind = in.U16();
  return segment;
}

void CopyAtfText(std::array<char, kAtfTextSize>& field, std::string_view text) {
  // The fill clears old bytes, so "ab" gives 'a', 'b' and 30 NULs.
  field.fill('\0');
  std::copy_n(text.data(), std::min(text.size(), field.size()), field.data());
}

std::string_view AtfText(const std::array<char, kAtfTextSize>& field) {
  // With no NUL, find yields end() and the view spans all 32 bytes.
  const auto end = std::find(field.begin(), field.end(), '\0');
  return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

std::uint16_t AtfChecksum(std::span<const std::uint8_t> image) {
  // Images reach 16 MiB, so eight bytes are added at a time: the even and
  // odd bytes of each word into four 16-bit lanes, which are folded into
  // the sum before they can overflow (at most 2 x 255 per word and lane).
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  // 128 words add at most 128 × 510 = 65280 to a lane, below 65536.
  constexpr std::size_t kWordsPerFold = 128;
  std::uint32_t sum = 0;
  std::size_t at = 0;
  // The host's byte order only decides which lane a byte lands in, not the total.
  while (image.size() - at >= 8) {
    std::uint64_t lanes = 0;
    for (std::size_t word = 0; word < kWordsPerFold && image.size() - at >= 8; ++word, at += 8) {
      std::uint64_t value;
      std::memcpy(&value, image.data() + at, 8);
      lanes += (value & kLowBytes) + ((value >> 8) & kLowBytes);
    }
    // The sum may wrap at 32 bits; that leaves its low 16 bits, the checksum, unchanged.
    for (int lane = 0; lane < 4; ++lane) sum += static_cast<std::uint32_t>(lanes >> (16 * lane)) & 0xFFFF;
  }
  // The last 0 to 7 bytes are added one by one, so a 10-byte image takes one word and two single
  // bytes.
  for (; at < image.size(); ++at) sum += image[at];
  return static_cast<std::uint16_t>(sum);
}

std::string_view AtfFileErrorText(AtfFileError error) {
  switch (error) {
    case AtfFileError::TooShort: return "shorter than an ATF header";
    case AtfFileError::BadMagic: return "no \"atf\" mark at its start";
    case AtfFileError::BadHeaderSize: return "header size is not 114";
    case AtfFileError::TooManySegments: return "more than 20 segments";
    case AtfFileError::BadDataSize: return "data size is not the image size plus 2";
    case AtfFileError::LengthMismatch: return "file length does not match its header";
  }
  return "malformed";
}

AtfFileReadResult ReadAtfFile(std::span<const std::uint8_t> bytes) {
  auto fail = [](AtfFileError error) { return AtfFileReadResult{std::nullopt, error}; };
  if (bytes.size() < kAtfHeaderSize) return fail(AtfFileError::TooShort);
  const AtfHeader header = DecodeAtfHeader(bytes.first<kAtfHeaderSize>());
  if (header.magic != kAtfMagic) return fail(AtfFileError::BadMagic);
  if (header.headerSize != kAtfHeaderSize) return fail(AtfFileError::BadHeaderSize);
  if (header.count > kAtfMaxSegments) return fail(AtfFileError::TooManySegments);
  // Widened so that an imageSize of 0xFFFFFFFF plus 2 cannot wrap to 1 and pass.
  if (static_cast<std::uint64_t>(header.imageSize) + kAtfChecksumSize != header.dataSize) {
    return fail(AtfFileError::BadDataSize);
  }
  const std::size_t tableSize = header.count * kAtfSegmentSize;
  // Count 2 and imageSize 100 require exactly 114 + 92 + 102 = 308 bytes.
  if (static_cast<std::uint64_t>(bytes.size()) != kAtfHeaderSize + tableSize + std::uint64_t{header.dataSize}) {
    return fail(AtfFileError::LengthMismatch);
  }
  // The spans point into bytes, so the caller's buffer must outlive the view.
  AtfFileView view{header, bytes.subspan(kAtfHeaderSize, tableSize), bytes.subspan(kAtfHeaderSize + tableSize)};
  return {view, AtfFileError::TooShort};
}

std::optional<LoadedAtfFile> LoadAtfFile(const std::filesystem::path& path) {
  // Only a regular file: opening a FIFO would wait for a writer forever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // Opened at the end, so tellg gives the length.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff length = in.tellg();
  if (length < 0) return std::nullopt;
  in.seekg(0);
  LoadedAtfFile loaded;
  // Appends size bytes and reports whether all of them arrived; a short read makes the load return
  // nullopt.
  auto readBytes = [&](std::size_t size) {
    const std::size_t had = loaded.bytes.size();
    loaded.bytes.resize(had + size);
    in.read(reinterpret_cast<char*>(loaded.bytes.data() + had), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
  };
  const auto fileSize = static_cast<std::uint64_t>(length);
  // A file shorter than a header is read whole, and ReadAtfFile reports it as TooShort.
  if (!readBytes(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kAtfHeaderSize)))) return std::nullopt;
  if (fileSize >= kAtfHeaderSize) {
    const AtfHeader header = DecodeAtfHeader(std::span(loaded.bytes).first<kAtfHeaderSize>());
    const std::uint64_t promised = kAtfHeaderSize + header.count * kAtfSegmentSize + std::uint64_t{header.dataSize};
    // Only a file of the promised length is read whole; for any other the
    // header alone tells what is wrong (its length does not match).
    if (header.magic == kAtfMagic && header.headerSize == kAtfHeaderSize && header.count <= kAtfMaxSegments &&
        promised == fileSize && !readBytes(static_cast<std::size_t>(fileSize - kAtfHeaderSize))) {
      return std::nullopt;
    }
  }
  // The result's spans point into loaded.bytes.
  loaded.read = ReadAtfFile(loaded.bytes);
  return loaded;
}

}  // namespace appforge
