// Builds an ATF file from an S-format program and its link map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace appforge {

// Results of BuildAtfFile.
inline constexpr std::int32_t kBuildOk = 0;
inline constexpr std::int32_t kBuildFileError = -1;      // a file could not be opened or created
inline constexpr std::int32_t kBuildMapError = -2;       // the map's form (also: an empty program file)
inline constexpr std::int32_t kBuildProgramError = -3;   // a record of the program has a wrong checksum
inline constexpr std::int32_t kBuildMemoryError = -4;    // no memory for the image, no room for VERIFY,
                                                         // or an image base beyond the image's end
inline constexpr std::int32_t kBuildNoKey = -5;          // type 2 without a key
inline constexpr std::int32_t kBuildEncryptError = -6;   // encrypting failed (an invalid built-in key setting)
inline constexpr std::int32_t kBuildOtherError = INT32_MIN;  // 0x80000000: more than 20 segment lines, a
                                                             // record at or beyond 16 MiB, an unknown type

struct AtfBuildRequest {
  std::filesystem::path programPath;  // S-format text
  std::filesystem::path mapPath;
  std::filesystem::path outputPath;
  std::string_view description;       // 8-bit text, cut to 32 bytes
  std::string_view author;
  std::uint32_t programVersion = 0;
  std::uint32_t requiredFirmwareVersion = 0;
  std::uint16_t type = 0;                  // 0 plain, 1 built-in key, 2 the caller's key
  std::span<const std::uint8_t> key = {};  // type 2 only; type 1 ignores it
};

// Reads the map (at most 20 segments), converts the program into a
// temporary image file in $TMPDIR (fill 0xFF, checksums checked, bound
// 16 MiB) that is removed on every path, and writes header, segment table,
// image and checksum. The output appears only when the build succeeded: it
// is written beside its final name and renamed into place, so a failed
// build neither leaves a partial file nor destroys an existing one.
// A program file whose first line begins with "R" adds a VERIFY entry.
std::int32_t BuildAtfFile(const AtfBuildRequest& request);

}  // namespace appforge
