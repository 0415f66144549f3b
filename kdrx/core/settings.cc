/*
 * Locates the settings file, reads it as an IniFile and turns its keys into a Settings value.
 * LoadSettings chains FindSettingsFile, IniFile::Load and ReadSettings, and returns a default
 * Settings when no file is found or it cannot be read. Each setting that is missing or rejected by
 * its parser keeps its default. path is set only when a file was read.
 */
#include "core/settings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/number.h"

namespace kdrx {
namespace {

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload turns permission or lookup errors into false instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

// The order is the executable's folder (from /proc/self/exe), the current folder, /etc, then each
// PATH entry in turn. Empty PATH entries, as in "a::b", are skipped.
std::vector<std::filesystem::path> SearchFolders() {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(exe.parent_path());
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) folders.push_back(cwd);
  folders.emplace_back("/etc");
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) folders.emplace_back(std::string(dir));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return folders;
}

}  // namespace

std::optional<std::string> FindSettingsFile() {
  // A non-empty KDRX_INI names the only candidate: if it is not a regular file, the folder search
  // is not tried.
  if (const char* named = std::getenv("KDRX_INI"); named && *named) {
    if (IsRegularFile(named)) return std::string(named);
    return std::nullopt;
  }
  for (const auto& folder : SearchFolders()) {
    std::filesystem::path candidate = folder / kSettingsFileName;
    // The first folder holding the file wins.
    if (IsRegularFile(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::uint32_t ParseLocalNet(std::string text) {
  // The value is read into a 22-character buffer: 21 characters count.
  if (text.size() > 21) text.resize(21);
  // Trimming comes after the cut to 21, so leading blanks use up part of that length. Text of only
  // blanks gives the unrestricted value.
  std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return 0xFFFFFFFF;
  std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  text = text.substr(first, last - first + 1);
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0xFFFFFFFF;
  return address.s_addr;
}

std::optional<std::array<std::uint8_t, 32>> ParseHexKey(std::string_view text) {
  std::array<std::uint8_t, 32> key{};
  auto bytes = base::ParseHexBytes(text);
  // Anything other than exactly 32 parsed bytes is refused, and ReadSettings then keeps the
  // default key.
  if (!bytes || bytes->size() != key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>> ParseUsbDeviceIds(std::string_view text) {
  // Hexadecimal with or without 0x, as USB identifiers are written.
  auto hex16 = [](std::string_view digits) -> std::optional<std::uint16_t> {
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    // At most four hex digits, so the value fits 16 bits. A bare "0x" is not stripped, because its
    // length is not above 2.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      const int v = base::HexDigitValue(c);
      if (v < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(v);
    }
    return static_cast<std::uint16_t>(value);
  };
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of commas, spaces and tabs between items are skipped, so "a:b,, c:d" holds two items.
    std::size_t start = text.find_first_not_of(", \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    std::size_t colon = item.find(':');
    auto vendor = colon == std::string_view::npos ? std::nullopt : hex16(item.substr(0, colon));
    auto product = colon == std::string_view::npos ? std::nullopt : hex16(item.substr(colon + 1));
    // One item without a colon, or with a bad half (as in "1234:5678:9"), refuses the whole list,
    // and the default IDs stay in force.
    if (!vendor || !product) return std::nullopt;
    ids.emplace_back(*vendor, *product);
    at = end;
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

Settings ReadSettings(const IniFile& file) {
  Settings s;
  auto number = [&](const char* section, const char* key, std::uint32_t fallback) {
    // Values go through int32, so a negative number in the file becomes a large unsigned one: -1
    // gives 0xFFFFFFFF.
    return static_cast<std::uint32_t>(file.GetInt(section, key, static_cast<std::int32_t>(fallback)));
  };
  std::int32_t maxDevice = file.GetInt("COMM", "MaxDevice", 256);
  // Anything below 256, including 0 and negatives, is raised to 256: 100 gives 256, 1000 stays
  // 1000.
  s.maxDevice = maxDevice < static_cast<std::int32_t>(kMinimumDeviceCount) ? kMinimumDeviceCount
                                                                            : static_cast<std::uint32_t>(maxDevice);
  s.portNumber = number("LAN", "PortNumber", s.portNumber);
  s.listupPortNumber = number("LAN", "ListupPortNumber", s.listupPortNumber);
  s.listenPortNumber = number("LAN", "ListenPortNumber", s.listenPortNumber);
  s.maxDataSize = file.GetInt("LAN", "MaxDataSize", s.maxDataSize);
  s.acceptTimeout = number("LAN", "AcceptTimeout", s.acceptTimeout);
  s.connectTimeout = number("LAN", "ConnectTimeout", s.connectTimeout);
  s.disconnectTimeout = number("LAN", "DisconnectTimeout", s.disconnectTimeout);
  // A missing LocalNet parses as empty text and so means no restriction.
  s.localNet = ParseLocalNet(file.GetString("LAN", "LocalNet").value_or(""));
  if (auto key = file.GetString("LAN", "AuthKey")) {
    if (auto parsed = ParseHexKey(*key)) s.defaultAuthKey = *parsed;
  }
  // A key that is present but empty replaces the default text with an empty one.
  if (auto text = file.GetString("LAN", "AuthText1")) s.authText1 = *text;
  if (auto text = file.GetString("LAN", "AuthText2")) s.authText2 = *text;
  if (auto text = file.GetString("USB", "DeviceIDs")) {
    if (auto ids = ParseUsbDeviceIds(*text)) s.usbDeviceIds = *ids;
  }
  // The int is cut to 16 bits: 0x12345 becomes 0x2345.
  s.eepromWriteEnableCode = static_cast<std::uint16_t>(
      file.GetInt("USB", "EepromWriteEnableCode", rxwire::kDefaultEepromWriteEnableCode));
  return s;
}

Settings LoadSettings() {
  std::optional<std::string> path = FindSettingsFile();
  if (!path) return Settings{};
  std::optional<IniFile> file = IniFile::Load(*path);
  if (!file) return Settings{};
  Settings s = ReadSettings(*file);
  s.path = *path;
  return s;
}

}  // namespace kdrx
