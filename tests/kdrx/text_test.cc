#include <gtest/gtest.h>

#include <cstdarg>

#include "core/format.h"
#include "platform/text.h"

namespace kdrx {
namespace {

TEST(Text, Utf8AndUtf16RoundTrip) {
  const std::u16string samples[] = {u"", u"abc", u"すべてのデバイス", u"\U0001F600 emoji", u"\u00e9\u0800"};
  for (const auto& s : samples) EXPECT_EQ(platform::Utf8ToUtf16(platform::Utf16ToUtf8(s)), s);
}

TEST(Text, BrokenInputBecomesReplacement) {
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToUtf16("\xE3\x81"), u"\uFFFD\uFFFD");  // cut short
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  // A lone high surrogate becomes U+FFFD, written as its three UTF-8 bytes.
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

std::u16string FormatWide(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = FormatUtf16V(format, args);
  va_end(args);
  return out;
}

TEST(Text, Utf16Printf) {
  EXPECT_EQ(FormatWide(u"%s=%d", u"ポート", 49152), u"ポート=49152");
  EXPECT_EQ(FormatWide(u"%08lX|%04X|%02X|%u", 0xABCDu, 0x12u, 0x5u, 4000000000u), u"0000ABCD|0012|05|4000000000");
  // 2.25 is exact in binary, so the expected 2.2 is the tie rounded to the even digit.
  EXPECT_EQ(FormatWide(u"%-4s|%5.1f|%*d|%%|%hs", u"ab", 2.25, 3, 7, "narrow"), u"ab  |  2.2|  7|%|narrow");
  EXPECT_EQ(FormatWide(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
}

}  // namespace
}  // namespace kdrx
