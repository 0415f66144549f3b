/*
 * Converts text between UTF-16, UTF-8 and the charset of the user's locale. The UTF-8 decoder is
 * strict and fails on any bad sequence, while the encoder turns unpaired surrogates into U+FFFD.
 * The locale conversions use iconv through a small owning wrapper. They take the codeset from a
 * locale object built from the environment, and a UTF-8 locale goes to the UTF-8 decoder.
 */
#include "text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qcommon {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Owns an iconv descriptor and closes it once on destruction, since copying is deleted; iconv_open
// reports failure as (iconv_t)-1, which valid() tests.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Appends one unit, or a surrogate pair above U+FFFF; for U+1F600, 0xF600 splits into 0xD83D and
// 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The lead byte gives the continuation count: 110xxxxx one, 1110xxxx two, 11110xxx three, any
    // other byte at or above 0x80 is invalid; the whole sequence must also fit in the text.
    const std::size_t extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
    if (extra == 0 || i + extra >= text.size()) return std::nullopt;
    // The lead keeps 5, 4 or 3 payload bits; for C3 A9, 0x03 then (0x03 << 6) | 0x29 gives U+00E9.
    char32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and encoded
    // surrogates.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp)) return std::nullopt;
    AppendUtf16(out, cp);
    i += extra + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (IsHighSurrogate(cp) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

const std::string& LocaleCharset() {
  static const std::string charset = [] {
    std::string name = "ANSI_X3.4-1968";
    // The empty locale name takes the locale from the environment without setlocale; the result is
    // computed once and keeps the ASCII name when newlocale fails or gives no codeset.
    if (locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
      if (const char* codeset = nl_langinfo_l(CODESET, user); codeset && *codeset) name = codeset;
      freelocale(user);
    }
    return name;
  }();
  return charset;
}

std::optional<std::u16string> LocaleToUtf16(std::string_view text) {
  if (text.empty()) return std::u16string();
  if (LocaleCharset() == "UTF-8") return Utf8ToUtf16(text);
  Iconv cd("UTF-16LE", LocaleCharset().c_str());
  if (!cd.valid()) return std::nullopt;
  std::string in(text);
  // The buffer is sized once and never grown, so text that does not fit gives nullopt like
  // undecodable text; the unused tail is cut off afterwards.
  std::u16string out(text.size() + 4, u'\0');  // no charset needs two UTF-16 units per byte
  char* source = in.data();
  std::size_t sourceLeft = in.size();
  char* target = reinterpret_cast<char*>(out.data());
  std::size_t targetLeft = out.size() * sizeof(char16_t);
  if (iconv(cd.get(), &source, &sourceLeft, &target, &targetLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  out.resize(out.size() - targetLeft / sizeof(char16_t));
  return out;
}

std::string Utf16ToLocale(std::u16string_view text) {
  std::string out;
  Iconv cd(LocaleCharset().c_str(), "UTF-16LE");
  if (!cd.valid()) {
    // Without a converter, ASCII passes through and every other unit, each half of a surrogate
    // pair included, becomes '?'.
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  char buffer[256];
  char* source = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t sourceLeft = text.size() * sizeof(char16_t);
  while (sourceLeft > 0) {
    char* target = buffer;
    std::size_t targetLeft = sizeof buffer;
    const std::size_t rc = iconv(cd.get(), &source, &sourceLeft, &target, &targetLeft);
    out.append(buffer, target);
    // E2BIG only means the 256-byte buffer filled; its bytes are already appended. A result other
    // than -1 leaves nothing to convert.
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character the charset lacks, or a broken surrogate: one '?' for
    // the whole code point.
    out.push_back('?');
    // Skips the offending unit, or both units of a pair when it starts with a high surrogate and
    // four bytes remain.
    std::size_t skip = 2;
    if (sourceLeft >= 4) {
      char16_t first;
      std::memcpy(&first, source, 2);
      if (IsHighSurrogate(first)) skip = 4;
    }
    skip = std::min(skip, sourceLeft);
    source += skip;
    sourceLeft -= skip;
  }
  // Return to the initial shift state (stateful charsets).
  char* target = buffer;
  std::size_t targetLeft = sizeof buffer;
  iconv(cd.get(), nullptr, nullptr, &target, &targetLeft);
  out.append(buffer, target);
  return out;
}

// The text must be non-null and zero-terminated; the zero is not counted.
std::size_t Length(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace qcommon
