// A sectioned key=value settings file, read the way the platform's profile
// reader reads it: section and key names ignore case, values are trimmed
// and lose one pair of surrounding quotes, ';' and '#' start comment lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kdrx {

class IniFile {
 public:
  static IniFile Parse(std::string_view text);
  // nullopt when the file cannot be read.
  static std::optional<IniFile> Load(const std::string& path);

  std::optional<std::string> GetString(std::string_view section, std::string_view key) const;
  // A missing key or an empty value gives `fallback`; otherwise the leading
  // integer of the value (sign, then decimal or 0x/0o/0b digits), and 0 when
  // the value does not start with a number.
  std::int32_t GetInt(std::string_view section, std::string_view key, std::int32_t fallback) const;

 private:
  std::map<std::string, std::string> values_;  // "section\nkey" in lower case
};

// The integer rule of GetInt, on its own.
std::int32_t ParseProfileInt(std::string_view text);

}  // namespace kdrx
