// Text conversion between UTF-16 (the W forms of the libraries' C
// interfaces, the user log) and 8-bit text: UTF-8 (our own sources, messages
// and files) and the charset of the user's locale (the A forms), without
// touching the process's locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// As Utf8ToUtf16, but nullopt for any invalid sequence (overlong forms,
// surrogates, stray bytes).
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Text in the locale's charset to UTF-16; nullopt when it is not valid text
// in that charset.
std::optional<std::u16string> LocalToUtf16(std::string_view text);
// UTF-16 to the locale's charset; characters it lacks become '?'.
std::string Utf16ToLocal(std::u16string_view text);

// Name of the charset of the A forms: the codeset of the user's locale
// environment (LC_ALL, LC_CTYPE, LANG), as the process would get with
// setlocale(LC_CTYPE, ""), found without changing the process's locale.
const std::string& LocalCharset();

// Length of a 0-terminated UTF-16 string.
std::size_t Length(const char16_t* text);

}  // namespace base
