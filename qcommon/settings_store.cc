/*
 * Keeps named 32-bit numbers and UTF-16 texts, grouped in sections, in one text file,
 * settings.conf, inside a per-program folder. SettingsData is that file in memory: Parse builds it
 * line by line, Find and Set look names up ignoring ASCII case, and Format writes it back with
 * every text quoted and escaped so any UTF-16 survives the trip. SettingsStore::Read parses the
 * whole file on each call without a lock. Write takes an exclusive flock on settings.lock,
 * reloads, sets the value and replaces the file by writing a temporary copy and renaming it over.
 * Open only makes sure the folder exists.
 */
#include "settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/file_descriptor.h"
#include "base/number.h"
#include "text.h"

namespace qcommon {
namespace fs = std::filesystem;

namespace {

// mkstemp's pattern for the file a write prepares before renaming it.
constexpr std::string_view kTemporaryPrefix = "settings.conf.";
// Six for mkstemp's XXXXXX; matching the exact length keeps settings.conf and other names out of
// the sweep.
constexpr std::size_t kTemporarySuffixLength = 6;

// Removes what writers killed before their rename left behind. Only called
// with the lock held: every writer holds it from its temporary file's
// creation to the rename, so any such file is an orphan.
void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code ec;
  // A listing error ends the sweep and unlink failures are ignored; the write goes on either way.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == kTemporaryPrefix.size() + kTemporarySuffixLength && name.starts_with(kTemporaryPrefix)) {
      ::unlink(it->path().c_str());
    }
  }
}

constexpr char kHeader[] = "; Brindlemar qcommon settings, one value a line. Written by the library.\n";

bool SameName(std::u16string_view a, std::u16string_view b) {
  // Only A-Z fold, so "Option" matches "OPTION" but "É" does not match "é".
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

// A quoted string: printable text as UTF-8, the rest escaped, so that every
// UTF-16 text (unpaired surrogates and control characters included)
// survives the file.
void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  std::size_t plainStart = 0;
  auto flush = [&](std::size_t upTo) {
    out += Utf16ToUtf8(text.substr(plainStart, upTo - plainStart));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool pairedHigh = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                            text[i + 1] <= 0xDFFF;
    // A valid pair stays in the plain run and goes to UTF-8 with it.
    if (pairedHigh) {
      ++i;
      continue;
    }
    const bool loneSurrogate = c >= 0xD800 && c <= 0xDFFF;
    if (c >= 0x20 && c != 0x7F && c != u'"' && c != u'\\' && !loneSurrogate) continue;
    flush(i);
    plainStart = i + 1;
    switch (c) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\t': out += "\\t"; break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
        out += escape;
      }
    }
  }
  flush(text.size());
  out += '"';
}

// Parses a quoted string at the start of `rest`, advancing past it.
std::optional<std::u16string> TakeQuoted(std::string_view& rest) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::u16string out;
  std::size_t i = 1;
  std::size_t plainStart = i;
  auto flush = [&](std::size_t upTo) {
    auto part = Utf8ToUtf16(rest.substr(plainStart, upTo - plainStart));
    if (!part) return false;
    out += *part;
    return true;
  };
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      if (!flush(i)) return std::nullopt;
      // The caller's view now starts just after the closing quote.
      rest.remove_prefix(i + 1);
      return out;
    }
    // AppendQuoted never writes a raw control byte, so one here marks a damaged line.
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') continue;
    // Each plain run between escapes must be valid UTF-8 on its own.
    if (!flush(i) || i + 1 >= rest.size()) return std::nullopt;
    const char kind = rest[++i];
    switch (kind) {
      case '"': out += u'"'; break;
      case '\\': out += u'\\'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'u': {
        if (i + 4 >= rest.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
          const int digit = base::HexDigitValue(rest[i + k]);
          if (digit < 0) return std::nullopt;
          value = value << 4 | static_cast<unsigned>(digit);
        }
        out += static_cast<char16_t>(value);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
    plainStart = i + 1;
  }
  return std::nullopt;  // no closing quote: a truncated line
}

// One value line: "name"=dword:XXXXXXXX or "name"="text".
bool ParseValueLine(std::string_view line, std::u16string& name, StoredValue& value) {
  auto quotedName = TakeQuoted(line);
  // The name must be followed directly by '=', with no spaces.
  if (!quotedName || line.empty() || line.front() != '=') return false;
  name = std::move(*quotedName);
  line.remove_prefix(1);
  constexpr std::string_view kDword = "dword:";
  if (line.starts_with(kDword)) {
    line.remove_prefix(kDword.size());
    // Exactly eight digits, so a cut line never passes for a smaller number.
    if (line.size() != 8) return false;
    std::uint32_t number = 0;
    for (char c : line) {
      const int digit = base::HexDigitValue(c);
      if (digit < 0) return false;
      number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    value = {.kind = StoredValue::Kind::Number, .number = number, .text = {}};
    return true;
  }
  auto text = TakeQuoted(line);
  // Anything after the closing quote rejects the line.
  if (!text || !line.empty()) return false;
  value = {.kind = StoredValue::Kind::Text, .number = 0, .text = std::move(*text)};
  return true;
}

using base::FileDescriptor;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // Partial writes are continued and EINTR retried; a zero-byte write counts as failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// The value as the read calls hand it out: numbers as 4 little-endian bytes (0x12345678 gives 78
// 56 34 12), texts as UTF-16LE plus a two-byte zero, so "A" gives 41 00 00 00.
std::string StoredValue::RawBytes() const {
  std::string raw;
  if (kind == Kind::Number) {
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<char>(number >> (8 * i)));
    return raw;
  }
  for (char16_t c : text) {
    raw.push_back(static_cast<char>(c & 0xFF));
    raw.push_back(static_cast<char>(c >> 8));
  }
  raw.append(2, '\0');
  return raw;
}

const StoredValue* SettingsData::Find(std::u16string_view section, std::u16string_view name) const {
  // The first matching section and entry win; Set keeps both unique under SameName, so there is at
  // most one match.
  for (const Section& s : sections_) {
    if (!SameName(s.name, section)) continue;
    for (const Entry& e : s.entries) {
      if (SameName(e.name, name)) return &e.value;
    }
  }
  return nullptr;
}

// New sections and entries go at the end, keeping file order; a replaced entry keeps its first
// spelling, so writing "IPADDRESS" over "IPAddress" leaves the name "IPAddress".
void SettingsData::Set(std::u16string_view section, std::u16string_view name, StoredValue value) {
  auto s = std::find_if(sections_.begin(), sections_.end(), [&](const Section& x) { return SameName(x.name, section); });
  if (s == sections_.end()) s = sections_.insert(sections_.end(), Section{std::u16string(section), {}});
  auto e = std::find_if(s->entries.begin(), s->entries.end(), [&](const Entry& x) { return SameName(x.name, name); });
  if (e == s->entries.end()) {
    s->entries.push_back({std::u16string(name), std::move(value)});
  } else {
    e->value = std::move(value);
  }
}

std::string SettingsData::Format() const {
  std::string out = kHeader;
  for (const Section& s : sections_) {
    out += "\n[";
    AppendQuoted(out, s.name);
    out += "]\n";
    for (const Entry& e : s.entries) {
      AppendQuoted(out, e.name);
      out += '=';
      if (e.value.kind == StoredValue::Kind::Number) {
        char digits[16];
        // Always eight upper-case digits, as ParseValueLine requires: 42 is written as
        // dword:0000002A.
        std::snprintf(digits, sizeof digits, "dword:%08X", e.value.number);
        out += digits;
      } else {
        AppendQuoted(out, e.value.text);
      }
      out += '\n';
    }
  }
  return out;
}

SettingsData SettingsData::Parse(std::string_view text) {
  SettingsData data;
  std::optional<std::u16string> section;  // none until a valid section line
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // CRLF files read the same as LF ones, and a last line without a newline is still read.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::string_view rest = line.substr(1);
      auto name = TakeQuoted(rest);
      // A damaged section line hides its values rather than filing them
      // under the section before it.
      section = (name && rest == "]") ? name : std::nullopt;
      continue;
    }
    std::u16string name;
    StoredValue value;
    // Lines before the first valid section, and lines that fail to parse, are dropped; a repeated
    // name keeps the later value, and sections whose names are equal under SameName merge.
    if (section && ParseValueLine(line, name, value)) data.Set(*section, name, std::move(value));
  }
  return data;
}

SettingsStore::SettingsStore(fs::path folder)
    : folder_(std::move(folder)), file_(folder_ / "settings.conf"), lockFile_(folder_ / "settings.lock") {}

std::optional<SettingsStore> SettingsStore::Open(const fs::path& folder) {
  std::error_code ec;
  // Only the folder chain is created here; the files appear on the first write.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    errno = ec ? ec.value() : ENOTDIR;
    return std::nullopt;
  }
  return SettingsStore(folder);
}

fs::path SettingsStore::DefaultFolder(std::string_view program) {
  fs::path config;
  // XDG_CONFIG_HOME counts only when absolute; otherwise $HOME, then the password entry, then "/".
  // With HOME=/home/u and no XDG setting, "qcommon" gives /home/u/.config/Brindlemar/qcommon.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* entry = ::getpwuid(::getuid());
      home = entry ? entry->pw_dir : "/";
    }
    config = fs::path(home) / ".config";
  }
  return config / "Brindlemar" / std::string(program);
}

SettingsData SettingsStore::Load() const {
  FileDescriptor file(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {};
  struct stat info {};
  // A missing, non-regular or oversized file reads as empty, so the next Write replaces it with
  // only the value written.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > kLargestStoreFile) {
    return {};
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short read ends the loop and only the bytes read are parsed.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return SettingsData::Parse(text);
}

std::optional<StoredValue> SettingsStore::Read(std::u16string_view section, std::u16string_view name,
                                               int& error) const {
  // A writer replaces the file by rename, so a reader sees the old or the
  // new file whole and needs no lock.
  SettingsData data = Load();
  if (const StoredValue* value = data.Find(section, name)) return *value;
  // ENOENT when the section or name is absent, also when the file could not be read.
  error = ENOENT;
  return std::nullopt;
}

int SettingsStore::Write(std::u16string_view section, std::u16string_view name, const StoredValue& value) const {
  FileDescriptor lock(::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return errno;
  // Blocks until no other writer holds the lock; EINTR retries.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  RemoveStaleTemporaries(folder_);
  // Reloaded under the lock, so a value another writer stored meanwhile is kept rather than
  // overwritten by an older copy.
  SettingsData data = Load();
  data.Set(section, name, value);
  const std::string text = data.Format();

  std::string temporary = (folder_ / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  // The temporary sits in the same folder, so the rename stays on one file system and replaces the
  // file in one step.
  FileDescriptor out(::mkstemp(temporary.data()));
  if (!out.valid()) return errno;
  int error = 0;
  // fsync comes before the rename, so the name never points at a file whose data has not reached
  // the disk.
  if (!WriteAll(out.get(), text) || ::fsync(out.get()) != 0) error = errno ? errno : EIO;
  if (::close(out.Release()) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), file_.c_str()) != 0) error = errno;
  // On any failure the temporary is removed and settings.conf is left as it was.
  if (error != 0) ::unlink(temporary.c_str());
  return error;  // the lock goes with its descriptor
}

}  // namespace qcommon
