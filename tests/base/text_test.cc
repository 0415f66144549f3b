// Runs under LC_ALL=C (see CMakeLists.txt): the locale's charset is then
// ASCII, so the A-form conversions go through iconv, not the UTF-8 shortcut.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8ToUtf16Strict, RejectsWhatTheLenientFormReplaces) {
  EXPECT_EQ(base::Utf8ToUtf16Strict("ポート 𝄞"), u"ポート 𝄞");
  for (std::string bad : {"\xED\xA0\x80",          // an encoded surrogate
                          "\xC0\xAF",              // overlong '/'
                          "\xF4\x90\x80\x80",      // above U+10FFFF
                          "a\x80",                 // stray continuation byte
                          "\xE3\x83"}) {           // cut short
    EXPECT_EQ(base::Utf8ToUtf16Strict(bad), std::nullopt);
    EXPECT_NE(base::Utf8ToUtf16(bad).find(u'\uFFFD'), std::u16string::npos);
  }
}

TEST(Utf16ToUtf8, SurrogatePairsJoinAndLoneOnesAreReplaced) {
  EXPECT_EQ(base::Utf16ToUtf8(u"\xD834\xDD1E"), "\xF0\x9D\x84\x9E");
  const char16_t lowFirst[] = {0xDD1E, 0xD834, 0};
  EXPECT_EQ(base::Utf16ToUtf8(lowFirst), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(LocaleCharset, AsciiLocaleGoesThroughIconv) {
  ASSERT_NE(base::LocalCharset(), "UTF-8") << "run with LC_ALL=C";
  EXPECT_EQ(base::LocalToUtf16("Board-1"), u"Board-1");
  EXPECT_EQ(base::LocalToUtf16(""), u"");
  EXPECT_EQ(base::LocalToUtf16("caf\xC3\xA9"), std::nullopt);  // not ASCII
  // One '?' per character the charset lacks, a surrogate pair included,
  // and the text after it kept.
  EXPECT_EQ(base::Utf16ToLocal(u"caf\u00E9 \xD834\xDD1E!"), "caf? ?!");
}

}  // namespace
