/*
 * Parses sectioned key=value text into one flat map whose keys are the lower-cased, trimmed
 * section and key joined by a newline, so lookups ignore case and surrounding blanks. Load reads
 * the whole file and hands it to Parse. GetString looks up one value, GetInt goes through
 * GetString, and ParseProfileInt turns the value into a number.
 */
#include "core/ini_file.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace kdrx {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F, which are UTF-8 parts of
  // names and pass through unchanged.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A newline never survives into a line, so it cannot occur inside a section or key and the joined
// form cannot collide; keys before any section header fall under the empty section.
std::string Key(std::string_view section, std::string_view key) {
  return Lower(Trim(section)) + '\n' + Lower(Trim(key));
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is at least every base used (2, 8, 10, 16), so any non-digit character ends the number in
  // ParseProfileInt.
  return 99;
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile file;
  std::string section;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a newline; then the whole rest is consumed and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // "[LAN]" gives close 4 and substr(1, 3) "LAN"; with no ']' the section runs to the end of
      // the line, and inner blanks are trimmed later by Key.
      section = std::string(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // Only a matching pair is stripped: 'abc' gives abc, "abc' stays as it is, and "" becomes an
    // empty value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first occurrence of a key wins, as with the platform's reader.
    file.values_.emplace(Key(section, line.substr(0, eq)), std::string(value));
  }
  return file;
}

std::optional<IniFile> IniFile::Load(const std::string& path) {
  // Binary mode keeps CR bytes, which Trim removes from each line.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::optional<std::string> IniFile::GetString(std::string_view section, std::string_view key) const {
  auto it = values_.find(Key(section, key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::int32_t IniFile::GetInt(std::string_view section, std::string_view key, std::int32_t fallback) const {
  std::optional<std::string> value = GetString(section, key);
  if (!value || value->empty()) return fallback;
  return ParseProfileInt(*value);
}

std::int32_t ParseProfileInt(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  // Only 0x, 0o and 0b switch base, so "012" stays decimal 12. "0x" alone leaves no digits and
  // gives 0.
  if (text.size() >= 2 && text[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = DigitValue(c);
    if (digit >= static_cast<int>(base)) break;
    // Digits stop at the first out-of-base character: "-12abc" reads 1, 2, then 'a' (10) ends it,
    // giving -12. "0xFFFFFFFF" gives 4294967295, which the cast below turns into -1.
    value = value * base + static_cast<std::uint32_t>(digit);  // wraps like the 32-bit original
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

}  // namespace kdrx
