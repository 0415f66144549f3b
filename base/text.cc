/*
 * Converts between UTF-8, UTF-16 and the locale's charset. Both UTF-8 directions are coded by
 * hand. The locale's charset goes through iconv, or through the UTF-8 code when the codeset is
 * UTF-8. Iconv closes each descriptor it opened, and LocalCharset finds the codeset once per
 * process.
 */
#include "base/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace base {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
// iconv is asked for "UTF-16LE": the in-memory order of char16_t here.
static_assert(std::endian::native == std::endian::little);

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure as (iconv_t)-1, which is what this tests.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

namespace {

// Decodes UTF-8; a broken sequence becomes U+FFFD, or ends the decoding with
// nullopt when `strict`.
std::optional<std::u16string> DecodeUtf8(std::string_view text, bool strict) {
  std::u16string out;
  out.reserve(text.size());
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    unsigned c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two, 11110xxx
    // three. A continuation byte, or 0xF8 and above, gives 0, which fails.
    std::size_t extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
    // i + extra must stay inside the text, so a sequence cut off at the end fails.
    bool ok = extra != 0 && i + extra < text.size();
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For C3 A9, payloads 0x03
    // and 0x29 make 0xE9.
    char32_t cp = c & (0x3F >> extra);
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      unsigned cc = byte(i + k);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms: C0 80 gives 0 with one continuation byte, below 0x80.
    ok = ok && cp >= kMin[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      if (strict) return std::nullopt;
      out.push_back(kReplacement);
      // Only the lead byte is consumed, so each following stray continuation byte becomes its own
      // U+FFFD.
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) { return *DecodeUtf8(text, false); }

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text) { return DecodeUtf8(text, true); }

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate becomes U+FFFD
      // below.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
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

const std::string& LocalCharset() {
  static const std::string charset = [] {
    // This name is used when the environment's locale cannot be made or names no codeset. The
    // static is built once, so later environment changes are not seen.
    std::string name = "ANSI_X3.4-1968";
    if (locale_t env = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
      if (const char* codeset = nl_langinfo_l(CODESET, env); codeset && *codeset) name = codeset;
      freelocale(env);
    }
    return name;
  }();
  return charset;
}

std::optional<std::u16string> LocalToUtf16(std::string_view text) {
  if (text.empty()) return std::u16string();
  const std::string& charset = LocalCharset();
  if (charset == "UTF-8") return Utf8ToUtf16Strict(text);
  Iconv cd("UTF-16LE", charset.c_str());
  if (!cd.valid()) return std::nullopt;
  // iconv takes non-const char**, so the input is copied. The output gets two UTF-16 units per
  // input byte, plus four.
  std::string in(text);
  std::u16string out(text.size() * 2 + 4, u'\0');
  char* src = in.data();
  std::size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dstLeft = out.size() * sizeof(char16_t);
  // Any iconv failure gives nullopt, whether an invalid or cut-off sequence or a full buffer.
  if (iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  // dstLeft is the space iconv left unwritten, so removing it keeps only the converted units.
  out.resize(out.size() - dstLeft / sizeof(char16_t));
  return out;
}

std::string Utf16ToLocal(std::u16string_view text) {
  const std::string& charset = LocalCharset();
  if (charset == "UTF-8") return Utf16ToUtf8(text);
  std::string out;
  Iconv cd(charset.c_str(), "UTF-16LE");
  if (!cd.valid()) {
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  out.reserve(text.size() * 2);
  char buffer[256];
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t srcLeft = text.size() * sizeof(char16_t);
  while (srcLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    std::size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
    // Whatever converted before a stop is kept. E2BIG only means the 256-byte buffer filled, so
    // the loop goes on with an empty one.
    out.append(buffer, dst);
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A character the charset lacks (or a broken surrogate): one '?' for
    // the whole code point.
    out.push_back('?');
    // When the unit is a high surrogate and at least one more unit follows, both are skipped (four
    // bytes) for a single '?'. skip is capped at srcLeft.
    std::size_t skip = 2;
    if (srcLeft >= 4) {
      char16_t first;
      std::memcpy(&first, src, 2);
      if (first >= 0xD800 && first <= 0xDBFF) skip = 4;
    }
    skip = std::min(skip, srcLeft);
    src += skip;
    srcLeft -= skip;
  }
  return out;
}

// text must not be null and must end with a 0 unit, which is not counted.
std::size_t Length(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace base
