// Text conversion of qcommon: UTF-16 (the W forms) to and from UTF-8 (the
// store file) and the charset of the user's locale (the A forms), without
// touching the process's locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qcommon {

// Strict: nullopt for invalid UTF-8 (overlong forms, surrogates, bad bytes).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD; callers that must keep them escape
// them first.
std::string Utf16ToUtf8(std::u16string_view text);

// The codeset of the user's locale (LC_ALL, LC_CTYPE, LANG), e.g. "UTF-8".
const std::string& LocaleCharset();
// Locale text to UTF-16; nullopt when it is not valid text in that charset.
std::optional<std::u16string> LocaleToUtf16(std::string_view text);
// UTF-16 to the locale's charset; characters it lacks become '?'.
std::string Utf16ToLocale(std::u16string_view text);

std::size_t Length(const char16_t* text);

}  // namespace qcommon
