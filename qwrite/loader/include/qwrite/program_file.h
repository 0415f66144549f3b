// The program file loader of the Q4170 flash writer: decides what kind of
// file the user chose, converts S-format text to a flat image, and turns
// the download file into the flash image that a write session programs.
// appforge uses ConvertSRecordFile with its own bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qwrite/srecord.h"

namespace qwrite {

// The board's flash as the writer sees it, and its user-firmware area.
inline constexpr std::uint32_t kFlashSize = 0x80000;
inline constexpr std::uint32_t kUserFirmwareStart = 0x40000;
// Flash images are written and verified in units of this many bytes.
inline constexpr std::uint32_t kFlashImageUnit = 128;
// The bound appforge converts with.
inline constexpr std::uint32_t kAtfImageBound = 0x1000000;

enum class ProgramFileKind {
  Unreadable = 0,  // cannot be opened, is empty, or its first bytes cannot be read
  SFormat = 1,     // Motorola S-record text
  Binary = 2,      // anything else: a raw image whose byte 0 is flash address 0
};

enum class WriteArea {
  WholeFlash = 0,        // 0x00000-0x7FFFF, system firmware and settings included
  UserFirmwareOnly = 1,  // 0x40000-0x7FFFF
};

// At most this many leading bytes of a file decide its kind.
inline constexpr std::size_t kClassifiedPrefix = 100;

// The kind of a file from its extension (without the dot; surrounding
// blanks ignored, any letter case) and its first bytes: "bin" is Binary
// whatever the content; otherwise S-format when, after spaces and tabs, an
// 'S' is followed by three upper-case hexadecimal digits within `start`.
ProgramFileKind ClassifyProgramFileStart(std::span<const std::uint8_t> start,
                                         std::string_view extension);
// Reads the first bytes of `path` (other programs may hold it open) and
// classifies them; Unreadable when the file cannot be opened, is empty or
// gives fewer bytes than its length promises. Never fails otherwise.
ProgramFileKind ClassifyProgramFile(const std::filesystem::path& path, std::string_view extension);

// Converts the S-format text of `sourcePath` into a flat image file at
// `outputPath` (created, or replaced in place): image bytes 0 up to one past the
// highest address a data record wrote, bytes no record wrote being
// `fillByte`. Lines end at a line feed (a carriage return before it is
// dropped); malformed lines are skipped. When `lowestAddressOut` is given
// it receives the lowest data-record start address (`bound` when there is
// none). Any line length and any file size are accepted.
// Results: kConvertOk (0); kConvertMissingPath (-1) an empty path;
// kConvertSourceUnreadable (-2); kConvertOutputUncreatable (-3);
// kConvertOutOfMemory (-4); kConvertAddressBeyondBound (-5) a data record
// starts at or beyond `bound`; kConvertChecksumMismatch (-6) only with
// `verifyChecksums`. After a failure the output file is empty (it may hold
// part of the image only when writing it was what failed).
int ConvertSRecordFile(const std::filesystem::path& sourcePath, const std::filesystem::path& outputPath,
                       std::uint8_t fillByte, bool verifyChecksums, std::uint32_t bound,
                       std::uint32_t* lowestAddressOut);

// Why LoadFlashImage refused; LoadFailureMessage gives the text the writer
// shows and logs.
enum class LoadFailure {
  ConversionFailed,
  DataOutsideUserFirmwareArea,
  ImageFileUnopenable,
  BadFileSize,
  OutOfMemory,
};
// The user's message for a failure (UTF-8, ends with "\r\n").
std::string_view LoadFailureMessage(LoadFailure failure);

struct FlashImageResult {
  // Flash address n is byte n; the size is a multiple of 128 and at most
  // 0x80000; bytes the file does not supply are 0xFF. Empty on failure.
  std::vector<std::uint8_t> image;
  std::optional<LoadFailure> failure;
};

// Turns the download file into the flash image for `area`. S-format text is
// converted into `workPath` (an empty file the caller reserved), which is
// deleted again on every path; a binary download is read as it is (it
// starts at address 0, so only WholeFlash accepts it) and never deleted.
// `kind` is SFormat or Binary as ClassifyProgramFile decided.
FlashImageResult LoadFlashImage(const std::filesystem::path& downloadPath, ProgramFileKind kind,
                                WriteArea area, const std::filesystem::path& workPath);

}  // namespace qwrite
