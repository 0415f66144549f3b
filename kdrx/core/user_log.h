// The user log: one growable UTF-16 text that the library appends progress
// and error lines to while the application has it enabled, and the silent
// trace channel. Messages are written in UTF-8 with printf formats and kept
// as UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kdrx::log {

void Enable();
void Disable();
bool Enabled();
void Clear();
std::u16string Text();

// Appends the formatted text and the line end (CR LF) when the log is
// enabled: one message per line without each message spelling it out.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends an empty line, the separator after a finished operation.
void BlankLine();
// Appends the formatted text as it is when the log is enabled. No format:
// nothing.
void Write(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Takes the thread's last error first, then appends the message,
// "Error Code = <n>(DEC) : " and the system's description of n (CR LF ended).
void WriteWithError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As WriteWithError: the message as a line, then the error line.
void ErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the 548-byte dump of a DHCP message, framed.
void WriteDump(const std::uint8_t* data);
inline constexpr std::size_t kDumpSize = 548;

// Trace channel: silent unless KDRX_TRACE is set (then stderr).
bool TraceEnabled();
void Trace(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceDump(const void* data, std::size_t size);
void TraceText(std::string_view text);

// The dump layout: "%02X" per byte, a space between bytes, CR LF before
// every 16th; no line break at the end.
std::string HexDump(const void* data, std::size_t size);

}  // namespace kdrx::log
