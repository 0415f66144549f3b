// The settings of KD_RX.ini, read once when the library loads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/command_codes.h"

#include "core/ini_file.h"

namespace kdrx {

struct Settings {
  // [COMM]
  std::uint32_t maxDevice = 256;  // entries of the device table, never below 256
  // [LAN]
  std::uint32_t portNumber = 0xC000;
  std::uint32_t listupPortNumber = 0xC000;
  std::uint32_t listenPortNumber = 0xC400;
  std::int32_t maxDataSize = 1460;
  std::uint32_t acceptTimeout = 5;
  std::uint32_t connectTimeout = 1500;
  std::uint32_t disconnectTimeout = 3000;
  std::uint32_t localNet = 0xFFFFFFFF;  // network byte order; all ones: no restriction
  // The authentication defaults shared with the boards' firmware: the key
  // used without a password (AuthKey, 64 hex digits) and the two texts that
  // a password is mixed with (AuthText1, AuthText2).
  std::array<std::uint8_t, 32> defaultAuthKey = rxwire::kDefaultAuthKey;
  std::string authText1 = rxwire::kDefaultAuthText1;
  std::string authText2 = rxwire::kDefaultAuthText2;

  // [USB] The devices that make up the boards' "device interface class"
  // (DeviceIDs: "VID:PID" pairs in hex, separated by commas or spaces) and
  // the code that unlocks writes to the interface controller's EEPROM
  // (EepromWriteEnableCode), shared with the controller's firmware.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> usbDeviceIds = {
      {rxwire::kBoardVendorId, rxwire::kBoardProductId}};
  std::uint16_t eepromWriteEnableCode = rxwire::kDefaultEepromWriteEnableCode;

  std::string path;  // the file read; empty when none was found
};

inline constexpr std::uint32_t kMinimumDeviceCount = 256;
inline constexpr char kSettingsFileName[] = "KD_RX.ini";

// KDRX_INI when set; else the first KD_RX.ini in the executable's folder, the
// current folder, /etc, then the folders of PATH.
std::optional<std::string> FindSettingsFile();

Settings ReadSettings(const IniFile& file);
// Finds and reads the file; every setting takes its default without one.
Settings LoadSettings();

// The LocalNet rule: at most 21 characters, trimmed, a dotted IPv4 address
// in network byte order; empty or invalid text gives 0xFFFFFFFF.
std::uint32_t ParseLocalNet(std::string text);

// "1237:F110, 0x1234:0x5678" to (vendor, product) pairs; nullopt when an
// item is not such a pair or there is none.
std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>> ParseUsbDeviceIds(std::string_view text);

// 64 hexadecimal digits to 32 bytes; nullopt for anything else.
std::optional<std::array<std::uint8_t, 32>> ParseHexKey(std::string_view text);

}  // namespace kdrx
