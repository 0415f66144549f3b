// The per-user settings store of qcommon: values by section and name, each a
// 32-bit number or a UTF-16 text, kept in one UTF-8 file
//   $XDG_CONFIG_HOME/Brindlemar/qcommon/settings.conf
// in a registry-export-like form:
//   ["Option"]
//   "ConnectUSB"=dword:00000001
//   "IPAddress"="192.168.0.10"
// Section and value names compare without regard to ASCII letter case.
// Writes are atomic (temporary file, fsync, rename) under an flock on
// settings.lock, so concurrent writers from several processes never lose a
// value. A line that does not parse (a damaged or truncated file) reads as
// absent values, and the next write rewrites the file without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qcommon {

struct StoredValue {
  enum class Kind { Number, Text };
  Kind kind = Kind::Number;
  std::uint32_t number = 0;
  std::u16string text;  // without the terminating zero

  // The value's bytes as the original store held them: a number as 4 bytes
  // little-endian, a text as UTF-16LE with its terminating zero.
  std::string RawBytes() const;
};

// The parsed content of a store file.
class SettingsData {
 public:
  const StoredValue* Find(std::u16string_view section, std::u16string_view name) const;
  void Set(std::u16string_view section, std::u16string_view name, StoredValue value);

  std::string Format() const;
  // Never fails: lines that do not parse are left out.
  static SettingsData Parse(std::string_view text);

 private:
  struct Entry {
    std::u16string name;
    StoredValue value;
  };
  struct Section {
    std::u16string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
};

// A store file larger than this is taken as damaged and read as empty.
inline constexpr std::uintmax_t kLargestStoreFile = 16u << 20;

class SettingsStore {
 public:
  // The folder is created when missing; nullopt (errno set) when it cannot
  // be, which leaves the store closed.
  static std::optional<SettingsStore> Open(const std::filesystem::path& folder);
  // $XDG_CONFIG_HOME/Brindlemar/<program> (XDG_CONFIG_HOME defaults to
  // ~/.config; a relative value is ignored, as the XDG rules ask).
  static std::filesystem::path DefaultFolder(std::string_view program);

  const std::filesystem::path& file() const { return file_; }

  // The value, or nullopt with `error` set (ENOENT when absent).
  std::optional<StoredValue> Read(std::u16string_view section, std::u16string_view name, int& error) const;
  // 0, or the errno of the failing step.
  int Write(std::u16string_view section, std::u16string_view name, const StoredValue& value) const;

 private:
  explicit SettingsStore(std::filesystem::path folder);
  SettingsData Load() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::filesystem::path lockFile_;
};

}  // namespace qcommon
