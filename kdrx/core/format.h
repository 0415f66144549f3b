// printf-style formatting into std::string (UTF-8), and the UTF-16 variant
// of the exported W trace functions, where %s takes a UTF-16 string.
#pragma once

#include <cstdarg>
#include <string>

namespace kdrx {

std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string FormatUtf16V(const char16_t* format, va_list args);

}  // namespace kdrx
