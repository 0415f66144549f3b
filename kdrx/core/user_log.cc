#include "core/user_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/format.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace kdrx::log {
namespace {

// The text has a lock of its own: appends come from application threads
// and the sub threads at once, and readers copy it while they append.
struct UserLog {
  std::mutex mutex;
  std::u16string text;
  std::atomic<bool> enabled{false};
};

UserLog& TheLog() {
  // Never destroyed: the unload writes to it last, and threads of other
  // libraries' destructors may still log.
  static UserLog* log = new UserLog;
  return *log;
}

void Append(std::string_view utf8) {
  if (utf8.empty()) return;
  std::u16string converted = platform::Utf8ToUtf16(utf8);
  UserLog& log = TheLog();
  std::lock_guard lock(log.mutex);
  log.text += converted;
}

}  // namespace

void Enable() { TheLog().enabled = true; }
void Disable() { TheLog().enabled = false; }
bool Enabled() { return TheLog().enabled; }

void Clear() {
  UserLog& log = TheLog();
  std::lock_guard lock(log.mutex);
  log.text.clear();
}

std::u16string Text() {
  UserLog& log = TheLog();
  std::lock_guard lock(log.mutex);
  return log.text;
}

void Write(const char*, const char* format, ...) {
  if (!format || !Enabled()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Append(text);
}

void Line(const char* format, ...) {
  if (!Enabled()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  // One append, so a line from another thread never lands inside it.
  Append(text + "\r\n");
}

void BlankLine() {
  if (Enabled()) Append("\r\n");
}

namespace {

// The number and the platform's description of a system error. The
// descriptions end with a line break; ours gets one too so the log keeps one
// message per line.
void AppendErrorLine(int error) {
  if (Enabled()) Append(Format("Error Code = %d(DEC) : ", error));
  if (Enabled()) Append(platform::ErrorDescription(error) + "\r\n");
}

}  // namespace

void WriteWithError(const char*, const char* format, ...) {
  const int error = platform::LastError();
  if (format && Enabled()) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Append(text);
  }
  AppendErrorLine(error);
}

void ErrorLine(const char* format, ...) {
  const int error = platform::LastError();
  if (!Enabled()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Append(text + "\r\n");
  AppendErrorLine(error);
}

void WriteDump(const std::uint8_t* data) {
  if (!data) return;
  if (Enabled()) Append("\r\n===== Dumping =====\r\n");
  if (Enabled()) Append(HexDump(data, kDumpSize) + "\r\n");
  if (Enabled()) Append("===== End of Dumping =====\r\n\r\n");
}

bool TraceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("KDRX_TRACE");
    return value && *value && std::string_view(value) != "0";
  }();
  return enabled;
}

void TraceText(std::string_view text) {
  if (TraceEnabled()) std::fprintf(stderr, "%.*s", static_cast<int>(text.size()), text.data());
}

void Trace(const char* tag, const char* format, ...) {
  if (!TraceEnabled() || !format) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  TraceText(std::string(tag ? tag : "") + " " + text);
}

void TraceDump(const void* data, std::size_t size) {
  if (TraceEnabled() && data) TraceText(HexDump(data, size) + "\r\n");
}

std::string HexDump(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(size * 3 + size / 16);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) {
      if (i % 16 == 0) {
        out += "\r\n";
      } else {
        out += ' ';
      }
    }
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace kdrx::log
