// The ATF file: the downloadable application format of the Q4170 boards.
//
//   header (114 bytes) | segment table (count x 46 bytes) | image | checksum (2 bytes)
//
// Every integer is unsigned little-endian and the records are packed; they
// are written and read here byte by byte, never by casting a struct, so the
// layout is the same whatever the compiler pads. Shared by appforge, the
// command-line builder and the stand-in driver library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace appforge {

inline constexpr std::uint32_t kAtfMagic = 0x00667461;  // "atf\0"
inline constexpr std::uint32_t kAtfFormatVersion = 0x00020000;
inline constexpr std::size_t kAtfHeaderSize = 114;
inline constexpr std::size_t kAtfSegmentSize = 46;
inline constexpr std::size_t kAtfTextSize = 32;        // description, author, segment name
inline constexpr std::size_t kAtfMaxSegments = 20;
inline constexpr std::size_t kAtfChecksumSize = 2;

// What the image after the segment table holds.
enum AtfType : std::uint16_t {
  kAtfPlain = 0,           // image and checksum as they are
  kAtfBuiltInKey = 1,      // encrypted with the built-in key (atf_crypt.h)
  kAtfCallerKey = 2,       // encrypted with a key the board already has
};

struct AtfHeader {
  std::uint32_t magic = 0;
  std::uint32_t formatVersion = 0;
  std::uint16_t headerSize = 0;
  std::uint32_t requiredFirmwareVersion = 0;
  std::array<char, kAtfTextSize> description{};  // NUL-padded; no NUL when all 32 bytes are text
  std::array<char, kAtfTextSize> author{};
  std::uint32_t programVersion = 0;
  std::uint16_t count = 0;           // segment entries after the header
  std::uint32_t programTop = 0;      // _ATF_TOP
  std::uint32_t programBottom = 0;   // _ATF_BTM
  std::uint32_t commandHandler = 0;  // _ATF_Command, 0 when the map has none
  std::uint32_t imageSize = 0;
  std::uint32_t dataSize = 0;        // imageSize + 2
  std::uint16_t type = 0;            // AtfType
  std::uint32_t mainFunction = 0;    // _ATF_Main, 0 when the map has none
  std::uint32_t reserved = 0;
};

// Segment kinds, from the map's sixth column.
enum AtfSegmentKind : std::uint16_t {
  kAtfCode = 0,       // CODE(R), CODE(RW), IVECT(RW)
  kAtfIdataR = 1,     // IDATA(R)
  kAtfIdataRw = 2,    // IDATA(RW)
  kAtfData = 3,       // DATA(RW), and the VERIFY entry
};

struct AtfSegment {
  std::array<char, kAtfTextSize> name{};  // NUL-terminated, NUL-padded
  std::uint32_t value4 = 0;       // the map line's fourth column
  std::uint32_t value2 = 0;       // the map line's second column
  std::uint32_t imageOffset = 0;  // the segment's offset in the image
  std::uint16_t kind = 0;         // AtfSegmentKind
};

std::array<std::uint8_t, kAtfHeaderSize> EncodeAtfHeader(const AtfHeader& header);
AtfHeader DecodeAtfHeader(std::span<const std::uint8_t, kAtfHeaderSize> bytes);
std::array<std::uint8_t, kAtfSegmentSize> EncodeAtfSegment(const AtfSegment& segment);
AtfSegment DecodeAtfSegment(std::span<const std::uint8_t, kAtfSegmentSize> bytes);

// Copies `text` into a 32-byte field: shorter texts are NUL-padded, longer
// ones cut to their first 32 bytes (then without a terminating NUL).
void CopyAtfText(std::array<char, kAtfTextSize>& field, std::string_view text);
// A text field up to its first NUL, at most 32 bytes.
std::string_view AtfText(const std::array<char, kAtfTextSize>& field);

// The 16-bit sum of the image bytes, wrapping.
std::uint16_t AtfChecksum(std::span<const std::uint8_t> image);

// Why a file is not a well-formed ATF file.
enum class AtfFileError {
  TooShort,          // shorter than a header
  BadMagic,
  BadHeaderSize,     // headerSize is not 114
  TooManySegments,   // count above 20
  BadDataSize,       // dataSize is not imageSize + 2
  LengthMismatch,    // the file is not header + table + dataSize bytes long
};
std::string_view AtfFileErrorText(AtfFileError error);

// A well-formed ATF file, its parts pointing into the bytes it was read from.
struct AtfFileView {
  AtfHeader header;
  std::span<const std::uint8_t> segmentTable;  // count x 46 bytes
  std::span<const std::uint8_t> data;          // image and checksum (encrypted for types 1 and 2)

  AtfSegment Segment(std::size_t index) const {
    return DecodeAtfSegment(segmentTable.subspan(index * kAtfSegmentSize).first<kAtfSegmentSize>());
  }
};

struct AtfFileReadResult {
  std::optional<AtfFileView> file;
  AtfFileError error = AtfFileError::TooShort;  // when `file` is empty
};

// Checks the structure of a whole ATF file (magic, header size, segment
// count, sizes against the file's length); the image's checksum and the
// type are the caller's business, since types 1 and 2 must be deciphered
// first.
AtfFileReadResult ReadAtfFile(std::span<const std::uint8_t> bytes);

// A whole ATF file read from disk. The header is checked before the rest is
// read, so a large file that cannot be an ATF file is never loaded whole.
struct LoadedAtfFile {
  LoadedAtfFile() = default;
  LoadedAtfFile(LoadedAtfFile&&) = default;  // the spans stay valid: the bytes do not move
  LoadedAtfFile(const LoadedAtfFile&) = delete;
  LoadedAtfFile& operator=(const LoadedAtfFile&) = delete;

  std::vector<std::uint8_t> bytes;
  AtfFileReadResult read;  // points into `bytes`
};
// nullopt when the file is not a regular file or cannot be read; otherwise
// the file, whose `read.file` is empty when it is not well-formed.
std::optional<LoadedAtfFile> LoadAtfFile(const std::filesystem::path& path);

}  // namespace appforge
