// The ATF program of a simulated board, kept in its folder beside the flash:
//   program.atf     the ATF file as it was downloaded
//   program-state   "main = 0x..." and "command = 0x...": the addresses the
//                   board runs (set by a download, changed by SetMain /
//                   SetCommand; 0 stops that part of the program)
//   outbox.bin      bytes the program has sent, waiting for the PC's reads
//   atf-calls.log   one line per ATF call and per close of a normal-mode
//                   handle, so tests and people see what a program did
// Shared by the stand-in driver library and the usbq4170-board tool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appforge/atf_format.h"

namespace usbq4170 {

inline constexpr std::size_t kAtfInfoRecordSize = 96;

// The information record of an ATF header (little-endian, packed):
//   0 format version, 4 required firmware version, 8 description (32 bytes,
//   NUL-padded; no NUL when all 32 are text), 40 author (likewise),
//   72 program version, 76 program top, 80 program bottom, 84 command
//   handler, 88 image size, 92 main function.
std::array<std::uint8_t, kAtfInfoRecordSize> EncodeAtfInfoRecord(const appforge::AtfHeader& header);

// Why a file cannot be downloaded.
enum class DownloadCheck {
  Ok,
  Unreadable,   // the file cannot be read
  Malformed,    // not a well-formed ATF file (magic, header size, count, sizes)
  UnknownType,  // type other than 0, 1, 2
  KeyInvalid,   // type 1 while the built-in key setting is not 32 hex digits
  BadChecksum,  // types 0 and 1: the image does not add up to its checksum
};
std::string_view DownloadCheckText(DownloadCheck check);

struct CheckedAtfFile {
  DownloadCheck check = DownloadCheck::Unreadable;
  std::vector<std::uint8_t> bytes;  // the file as it is (Ok only)
  appforge::AtfHeader header;
};
// Reads and checks an ATF file as a board would before storing it: its
// structure; type 1 deciphered with the built-in key; the checksum of types
// 0 and 1 (a type 2 image is stored as it is: the board has the key).
CheckedAtfFile CheckAtfFile(const std::filesystem::path& path);

struct ProgramState {
  std::uint32_t mainFunction = 0;
  std::uint32_t commandHandler = 0;
};
ProgramState ReadProgramState(const std::filesystem::path& folder);
bool WriteProgramState(const std::filesystem::path& folder, const ProgramState& state);

// Stores a checked file as the board's program, runs it (its main function
// and command handler become the state) and empties the outbox.
bool StoreProgram(const std::filesystem::path& folder, const CheckedAtfFile& file);
// The header of the stored program; nullopt when the board has none.
std::optional<appforge::AtfHeader> StoredProgramHeader(const std::filesystem::path& folder);

// The outbox. Every access holds an flock on the file, so the library and
// the board tool may use it at once.
bool QueueBoardBytes(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes);
std::uint32_t WaitingBoardBytes(const std::filesystem::path& folder);
std::vector<std::uint8_t> TakeBoardBytes(const std::filesystem::path& folder, std::uint32_t most);

// The bytes a running program answers a user command with: the command and
// both parameters as 12 little-endian bytes.
std::array<std::uint8_t, 12> UserCommandAnswer(std::uint32_t command, std::uint32_t parameter1,
                                               std::uint32_t parameter2);

void LogAtfCall(const std::filesystem::path& folder, const std::string& line);
std::vector<std::string> AtfCallLog(const std::filesystem::path& folder);

}  // namespace usbq4170
