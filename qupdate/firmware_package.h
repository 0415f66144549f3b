// The firmware package that travels at the end of qupdate's own program
// file, and the firmware image it carries:
//
//   ... program (ELF) ... | enciphered image, packageLength bytes | trailer, 20 bytes
//
//   trailer  0  8  version text, 8-bit text in the locale's charset, ends at
//                  the first NUL (8 characters need none)
//            8  8  DES key of the image
//           16  1  not used
//           17  3  packageLength, big-endian, at most 0x80000
//
// The image is enciphered with DES in ECB mode. In memory it is laid out as
// the board's flash from address 0; its length is packageLength rounded up
// to a multiple of 128 and must be larger than 0x8000, so that the firmware
// information block at 0x8000 lies inside it:
//
//   info block  0  4  marker: all 0 in a firmware that carries the fields below
//               4  4  hardware code of the board, big-endian (the updater fills it in)
//               9  3  version: three numbers
//
// Pure functions over bytes and one file reader; no Qt, so that qupdate-pack
// and the tests share them with the program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qupdate {

inline constexpr std::uint32_t kTrailerSize = 20;
inline constexpr std::uint32_t kMaxPackageLength = 0x80000;
inline constexpr std::uint32_t kImageUnit = 128;
inline constexpr std::uint32_t kFirmwareInfoOffset = 0x8000;
inline constexpr std::size_t kVersionTextSize = 8;
inline constexpr std::size_t kDesBlockSize = 8;

using DesKey = std::array<std::uint8_t, 8>;

struct PackageTrailer {
  std::array<std::uint8_t, kVersionTextSize> versionText{};
  DesKey key{};
  std::uint8_t unused = 0;
  std::uint32_t packageLength = 0;  // 24 bits
};

PackageTrailer DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes);
// `trailer.packageLength` must fit in 24 bits.
std::array<std::uint8_t, kTrailerSize> EncodeTrailer(const PackageTrailer& trailer);
// The version text's bytes up to the first NUL.
std::string TrailerVersionBytes(const PackageTrailer& trailer);

// packageLength rounded up to a multiple of 128.
std::uint32_t ImageLengthFor(std::uint32_t packageLength);

// DES in ECB mode, every 8-byte block on its own, in place; `data` must be
// a whole number of blocks. Weak and semi-weak keys work like any other.
void DecipherEcb(const DesKey& key, std::span<std::uint8_t> data);
void EncipherEcb(const DesKey& key, std::span<std::uint8_t> data);

// Why the package could not be loaded; the updater says each in its own words.
enum class PackageFailure {
  FileUnopenable,   // the program file cannot be opened
  PackageTooLong,   // packageLength above 0x80000
  FileTooShort,     // the file holds less than the package and its trailer (or reading failed)
  ImageTooSmall,    // the image is not larger than 0x8000 after rounding
  OutOfMemory,      // no buffer for the image
};

struct LoadedFirmware {
  PackageTrailer trailer;
  // The deciphered image, ImageLengthFor(packageLength) bytes; the bytes
  // after the package data were 0xFF before deciphering.
  std::vector<std::uint8_t> image;
};

struct PackageReadResult {
  std::optional<LoadedFirmware> firmware;
  std::optional<PackageFailure> failure;  // set exactly when firmware is not
};

// Reads and deciphers the package at the end of `programFile`.
PackageReadResult ReadFirmwarePackage(const std::filesystem::path& programFile);

// The firmware information block. The version bytes when the marker is
// all 0, nullopt otherwise (or when `image` is too short to hold the block).
std::optional<std::array<std::uint8_t, 3>> InfoBlockVersion(std::span<const std::uint8_t> image);
// "%d.%d.%d" of the three numbers.
std::string FormatVersion(const std::array<std::uint8_t, 3>& version);
// The version a package shows: the information block's when it carries
// one, else the trailer's version text decoded from the locale's charset
// (bytes that are not text in it become U+FFFD).
std::u16string PackageVersionText(const LoadedFirmware& firmware);
// Writes `hardwareCode` big-endian at 0x8004 when the image carries an
// information block (marker all 0); true when it did.
bool StoreHardwareCode(std::span<std::uint8_t> image, std::uint32_t hardwareCode);

}  // namespace qupdate
