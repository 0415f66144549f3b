// A simulated Q4170 board: a folder holding
//   board.conf         identity and fault switches (key = value lines)
//   flash.bin          the 512 KiB flash image (missing bytes read as erased)
//   lan-error-log.txt  the text a failing LAN open reports (optional)
//   lan-address        the address the last LAN open gave the board (written by the library)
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

#include "base/file_descriptor.h"

namespace usbq4170 {

inline constexpr std::uint32_t kFlashSize = 0x80000;
inline constexpr std::uint8_t kErased = 0xFF;
inline constexpr int kEraseBlockCount = 16;

struct EraseBlock {
  std::uint32_t start;
  std::uint32_t size;
};
// Blocks 0-7: 4 KiB from 0; block 8: 32 KiB at 0x8000; blocks 9-15: 64 KiB
// from 0x10000, so that blocks 12-15 are the user-firmware area.
EraseBlock EraseBlockAt(int block);
// Mask of the blocks that hold any of the addresses 0 .. size - 1.
std::uint32_t EraseMaskFor(std::uint32_t size);

using Uuid = std::array<std::uint8_t, 16>;
// The 36-character form (no braces, either letter case) to the 16 bytes
// as a board stores them: first group as a 32-bit little-endian value,
// second and third as 16-bit little-endian values, the last eight bytes in
// text order.
std::optional<Uuid> ParseUuid(std::string_view text);
std::string FormatUuid(const Uuid& uuid);

struct BoardFaults {
  bool noAnswer = false;       // the board answers no open and no request
  bool echoFails = false;      // the flash-mode echo test fails
  bool lanOpenFails = false;   // a LAN open fails and reports the error log
  bool corruptWrites = false;  // programmed bytes have bit 0 flipped, so verification fails
  bool readFails = false;      // every read request fails
  std::uint32_t failingEchoTests = 0;  // the first n echo tests after each open fail, the later ones pass
};

struct BoardConfig {
  std::uint32_t interfaceType = 0x80000000;  // 0x80000000 or 0x20000000 (USB), 0x40000000 (LAN)
  std::uint32_t hardwareCode = 0x80010001;   // names the model, e.g. 0x80010001 USBQ4170
  Uuid uuid{};
  BoardFaults faults;
};

std::string FormatBoardConfig(const BoardConfig& config);
// nullopt when a line is not understood or a value is missing or invalid,
// so that a damaged file never passes for a board with other settings.
std::optional<BoardConfig> ParseBoardConfig(std::string_view text);

// The folder of the boards: USBQ4170_SIM_DIR, else
// $XDG_STATE_HOME/brindlemar/usbq4170 (XDG_STATE_HOME defaulting to
// ~/.local/state). `isDefault` tells which.
std::filesystem::path BoardsFolder(bool* isDefault = nullptr);
// The sub-folders of `folder` that hold a board.conf, in name order.
std::vector<std::filesystem::path> ListBoards(const std::filesystem::path& folder);
// A board name is one plain folder name: no '/', not "." or "..", not empty.
bool IsValidBoardName(std::string_view name);

// What a new board holds besides its configuration.
struct BoardContents {
  std::string productName = "USBQ4170";  // product-information record at 0x7000; empty: none
  std::string maker = "Brindlemar";
  std::int32_t productNumber = 1;
  std::array<std::uint8_t, 3> firmwareVersion{1, 0, 0};  // firmware information block at 0x8000
  bool writeFirmwareInfo = true;
};

// Creates the board folder with its files; false (errno set) when it
// exists already or cannot be made. The flash is erased except for the
// product-information record and the firmware information block.
bool CreateBoard(const std::filesystem::path& folder, const BoardConfig& config, const BoardContents& contents);
// A random UUID (version 4).
Uuid RandomUuid();
// The default board of a fresh machine, made in `folder` when it holds no
// board yet. Safe against other processes doing the same at once.
void EnsureDefaultBoard(const std::filesystem::path& folder);

std::optional<BoardConfig> ReadBoardConfig(const std::filesystem::path& folder);
bool WriteBoardConfig(const std::filesystem::path& folder, const BoardConfig& config);
// The text a failing LAN open reports.
std::string LanErrorLog(const std::filesystem::path& folder);

// Product-information record of 128 bytes (stored at 0x7000 + 128 k).
inline constexpr std::uint32_t kProductInfoStart = 0x7000;
inline constexpr std::uint32_t kProductInfoRecordSize = 128;
inline constexpr std::uint32_t kFirmwareInfoAddress = 0x8000;
std::array<std::uint8_t, kProductInfoRecordSize> EncodeProductInfo(std::string_view name, std::string_view maker,
                                                                   std::int32_t number);

// The flash image of an open board folder. Every access holds an flock on
// the file, so several processes may share a board.
class Flash {
 public:
  // nullopt (errno set) when flash.bin cannot be opened for reading and writing.
  static std::optional<Flash> Open(const std::filesystem::path& folder);
  Flash(Flash&&) noexcept = default;
  Flash& operator=(Flash&&) = delete;
  Flash(const Flash&) = delete;

  // False when the range leaves the flash or the file fails.
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) const;
  // Programs: each flash byte becomes old AND new (bit 0 of the new bytes
  // flipped first when `corrupt`).
  bool Program(std::uint32_t address, std::span<const std::uint8_t> data, bool corrupt);
  bool Erase(std::uint32_t address, std::uint32_t size);

 private:
  explicit Flash(int fd) : fd_(fd) {}
  base::FileDescriptor fd_;
};

}  // namespace usbq4170
