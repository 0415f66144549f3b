/*
 * FormatV tries a 512-byte stack buffer first and formats a second time into an exact-size string
 * only when the result is longer. FormatUtf16V never hands the UTF-16 format to a wide printf. It
 * copies literal runs as UTF-8 and rebuilds each conversion's flags, width and precision as a
 * narrow spec. It then pulls the matching argument with va_arg and formats it through snprintf or
 * Format. The UTF-8 result is converted back to UTF-16.
 */
#include "core/format.h"

#include <cstdint>
#include <cstdio>
#include <cstddef>

#include "platform/text.h"

namespace kdrx {

std::string FormatV(const char* format, va_list args) {
  char small[512];
  va_list copy;
  // vsnprintf consumes the va_list it is given, so the first attempt uses a copy and args stays
  // usable for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // n excludes the terminator, so a result of 511 characters still fits and 512 takes the heap
  // path.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // The extra byte holds the terminator vsnprintf writes; the resize then drops it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

// Walks the UTF-16 format and hands each conversion, with the argument it
// takes, to snprintf; %s and %ls take UTF-16 strings, %hs an 8-bit one.
std::u16string FormatUtf16V(const char16_t* format, va_list args) {
  std::string out;
  const std::u16string_view fmt(format, platform::Length(format));
  for (std::size_t i = 0; i < fmt.size();) {
    if (fmt[i] != u'%') {
      std::size_t next = fmt.find(u'%', i);
      out += platform::Utf16ToUtf8(fmt.substr(i, next - i));
      // When no % remains, next is npos, substr takes the rest and the loop ends.
      i = next == fmt.npos ? fmt.size() : next;
      continue;
    }
    std::string spec = "%";
    std::size_t j = i + 1;
    int stars[2];
    int starCount = 0;
    auto take = [&](const char16_t* set) {
      while (j < fmt.size() && std::u16string_view(set).find(fmt[j]) != std::u16string_view::npos) {
        // Each * in width or precision takes its int argument here, in order, before the value
        // itself is read.
        if (fmt[j] == u'*' && starCount < 2) stars[starCount++] = va_arg(args, int);
        spec += static_cast<char>(fmt[j++]);
      }
    };
    take(u"-+ #0");
    take(u"0123456789*");
    take(u".0123456789*");
    std::string length;
    while (j < fmt.size() && std::u16string_view(u"hlLqjzt").find(fmt[j]) != std::u16string_view::npos) {
      length += static_cast<char>(fmt[j++]);
    }
    // A format that ends inside a conversion drops that unfinished spec.
    if (j >= fmt.size()) break;
    const char conversion = static_cast<char>(fmt[j++]);
    i = j;
    // Output through emit is limited to 127 characters; snprintf truncates anything longer.
    char piece[128];
    auto emit = [&](auto value, const std::string& s) {
      if (starCount == 2) {
        std::snprintf(piece, sizeof piece, s.c_str(), stars[0], stars[1], value);
      } else if (starCount == 1) {
        std::snprintf(piece, sizeof piece, s.c_str(), stars[0], value);
      } else {
        std::snprintf(piece, sizeof piece, s.c_str(), value);
      }
      out += piece;
    };
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'i':
        if (length == "ll" || length == "j" || length == "q") {
          emit(va_arg(args, long long), spec + "lld");
        } else if (length == "z" || length == "t") {
          // Both z and t read a ptrdiff_t and print it as %td.
          emit(va_arg(args, std::ptrdiff_t), spec + "td");
        } else {
          // %ld is a 32-bit number in this library's formats.
          emit(va_arg(args, int), spec + "d");
        }
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (length == "ll" || length == "j" || length == "q") {
          emit(va_arg(args, unsigned long long), spec + "ll" + conversion);
        } else if (length == "z" || length == "t") {
          emit(va_arg(args, std::size_t), spec + "z" + conversion);
        } else {
          emit(va_arg(args, unsigned), spec + conversion);
        }
        break;
      case 'c':
      case 'C':
        // The character arrives as an int holding a UTF-16 unit and is converted to UTF-8.
        out += platform::Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(va_arg(args, int))));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        emit(va_arg(args, double), spec + conversion);
        break;
      case 'p':
        emit(va_arg(args, void*), spec + "p");
        break;
      case 's':
      case 'S': {
        std::string text;
        // Only an h length selects an 8-bit string; %s, %ls and %S all read a char16_t pointer.
        if (length == "h") {
          const char* s = va_arg(args, const char*);
          text = s ? s : "(null)";
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          text = s ? platform::Utf16ToUtf8(std::u16string_view(s, platform::Length(s))) : "(null)";
        }
        // Width and precision count characters of the converted text; that
        // is close enough for a diagnostic channel.
        std::string s2 = spec + "s";
        if (starCount == 2) {
          // Strings go through Format instead of piece, so long text is not cut at 128 characters.
          out += Format(s2.c_str(), stars[0], stars[1], text.c_str());
        } else if (starCount == 1) {
          out += Format(s2.c_str(), stars[0], text.c_str());
        } else {
          out += Format(s2.c_str(), text.c_str());
        }
        break;
      }
      case 'n':
        (void)va_arg(args, void*);  // never written through
        break;
      default:
        // An unknown conversion is copied out as written, and no argument is consumed for it.
        out += spec + length + conversion;
        break;
    }
  }
  return platform::Utf8ToUtf16(out);
}

}  // namespace kdrx
