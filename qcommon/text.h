// Text conversion of qcommon: UTF-16 (the W forms) to and from UTF-8 (the
// store file) and the charset of the user's locale (the A forms), without
// touching the process's locale. The conversions are the base library's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace qcommon {

// Strict: nullopt for invalid UTF-8 (overlong forms, surrogates, bad bytes).
inline std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  return base::Utf8ToUtf16Strict(text);
}
// Unpaired surrogates become U+FFFD; callers that must keep them escape
// them first.
using base::Utf16ToUtf8;

// The codeset of the user's locale (LC_ALL, LC_CTYPE, LANG), e.g. "UTF-8".
inline const std::string& LocaleCharset() { return base::LocalCharset(); }
// Locale text to UTF-16; nullopt when it is not valid text in that charset.
inline std::optional<std::u16string> LocaleToUtf16(std::string_view text) {
  return base::LocalToUtf16(text);
}
// UTF-16 to the locale's charset; characters it lacks become '?'.
inline std::string Utf16ToLocale(std::u16string_view text) { return base::Utf16ToLocal(text); }

using base::Length;

}  // namespace qcommon
