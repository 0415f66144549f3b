// The frame's exports: handles, the misc area, the port number, close-all,
// the LabVIEW module, the user log and the trace channel.
#include <cstdarg>
#include <cstring>

#include "core/format.h"
#include "core/library.h"
#include "device/open_close.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/last_error.h"
#include "platform/text.h"

using namespace kdrx;

namespace {

// Copies at most *pSize - 1 units plus a terminating zero unit, then sets *pSize to the full
// length plus 1. For example, 10 units into a size of 4 copy 3 units and a zero, and *pSize
// becomes 11 so the caller can retry. A null buffer or a size of 0 only reports the size.
void CopyOut(const void* text, std::size_t units, std::size_t unitSize, void* buffer, std::uint32_t* pSize) {
  if (buffer && *pSize != 0) {
    const std::size_t n = std::min<std::size_t>(units, *pSize - 1);
    std::memcpy(buffer, text, n * unitSize);
    std::memset(static_cast<char*>(buffer) + n * unitSize, 0, unitSize);
  }
  *pSize = static_cast<std::uint32_t>(units + 1);
}

// The trace text "LastError : n(DEC) : description" of the error variants.
void TraceWithError(std::string message, const char* label, int error) {
  // The check comes before any formatting, so nothing is built when tracing is off.
  if (!log::TraceEnabled()) return;
  // The error number is followed by its platform description and a CRLF ending.
  message += Format("%s : %d(DEC) : ", label, error) + platform::ErrorDescription(error) + "\r\n";
  log::TraceText(message);
}

// A null format gives an empty string. Local text is converted to UTF-16 and then to UTF-8 before
// formatting; a failed conversion formats an empty string.
std::string FormatLocal(const char* format, va_list args) {
  if (!format) return {};
  std::optional<std::u16string> wide = platform::LocalToUtf16(format);
  std::string utf8 = platform::Utf16ToUtf8(wide.value_or(u""));
  return FormatV(utf8.c_str(), args);
}

// The wide text is formatted first and then converted to UTF-8; a null format gives an empty
// string.
std::string FormatWide(const char16_t* format, va_list args) {
  return format ? platform::Utf16ToUtf8(FormatUtf16V(format, args)) : std::string();
}

}  // namespace

extern "C" {

// Returns 1 or 0 and writes no trace. It checks that the library is loaded before the device table
// is searched.
KDRX_API int32_t KD_RX_CheckHandle(KD_HANDLE handle) {
  return Loaded() && TheLibrary().devices.Find(handle) ? 1 : 0;
}

// A refused handle returns 0, which is also what a handle with no interface flags would return.
KDRX_API uint32_t KD_RX_GetInterfaceType(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetInterfaceType");
  return entry ? entry->interfaceFlags : 0;
}

KDRX_API uint32_t KD_RX_GetKDUHandle(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetKDUHandle");
  if (!entry) return 0;
  // Only an entry whose main channel is USB yields its native id; every other case returns 0.
  if (entry->mainChannel->InterfaceFlag() != KD_IF_USB) {
    log::Trace("[KD_RX_LIB]KD_RX_GetKDUHandle", "[Error] Invalid Interface Type\r\n");
    return 0;
  }
  return entry->mainChannel->NativeId();
}

KDRX_API KD_STATUS KD_RX_SetMisc(KD_HANDLE handle, const void* data, uint32_t size) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_SetMisc");
  if (!entry) return KD_INVALID_HANDLE;
  // A size above KD_MISC_AREA_SIZE is refused before data is looked at. A size of 0 succeeds even
  // with a null data pointer.
  if (size > KD_MISC_AREA_SIZE) {
    log::Trace("[KD_RX_LIB]KD_RX_SetMisc", "[Error] Set Data Size Over\r\n");
    return KD_INVALID_ARGS;
  }
  if (size == 0) return KD_OK;
  if (!data) return KD_INVALID_ARGS;
  // Only the first size bytes are overwritten; the rest of the misc area keeps its old contents.
  std::memcpy(entry->misc.data(), data, size);
  return KD_OK;
}

KDRX_API KD_STATUS KD_RX_GetMisc(KD_HANDLE handle, void** pMisc) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetMisc");
  if (!entry) return KD_INVALID_HANDLE;
  if (!pMisc) return KD_INVALID_ARGS;
  *pMisc = entry->misc.data();
  return KD_OK;
}

KDRX_API KD_STATUS KD_RX_SetPortNumber(uint32_t port) {
  Library& lib = TheLibrary();
  // The port is changed under the library lock. A port of 0 falls back to the port in the
  // settings.
  std::lock_guard lock(lib.lock);
  lib.currentPort = port == 0 ? lib.settings.portNumber : port;
  return KD_OK;
}

KDRX_API uint32_t KD_RX_GetPortNumber(void) { return CurrentPort(); }

KDRX_API KD_STATUS KD_RX_CloseAll(void) {
  CloseAllEntries();
  return KD_OK;
}

// The module is stored under the library lock and handed back unchanged.
KDRX_API void* SetLVRTModule(void* module) {
  Library& lib = TheLibrary();
  std::lock_guard lock(lib.lock);
  lib.labviewModule = module;
  return module;
}

KDRX_API void KD_RX_LogEnable(void) { log::Enable(); }
KDRX_API void KD_RX_LogDisable(void) { log::Disable(); }
KDRX_API void KD_RX_ClearLog(void) { log::Clear(); }

// A null pSize returns without doing anything, since CopyOut needs it both for the capacity and
// for the length it reports.
KDRX_API void KD_RX_GetLogW(char16_t* buffer, uint32_t* pSize) {
  if (!pSize) return;
  const std::u16string text = log::Text();
  CopyOut(text.data(), text.size(), sizeof(char16_t), buffer, pSize);
}

// The size is counted in bytes of the local-encoded text, which can differ from the number of
// UTF-16 units.
KDRX_API void KD_RX_GetLogA(char* buffer, uint32_t* pSize) {
  if (!pSize) return;
  const std::string text = platform::Utf16ToLocal(log::Text());
  CopyOut(text.data(), text.size(), 1, buffer, pSize);
}

// The first argument is ignored; only the format and its arguments reach the trace.
KDRX_API void DebugLogA(const char*, const char* format, ...) {
  if (!log::TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  log::TraceText(FormatLocal(format, args));
  va_end(args);
}

KDRX_API void DebugLogW(const char16_t*, const char16_t* format, ...) {
  if (!log::TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  log::TraceText(FormatWide(format, args));
  va_end(args);
}

KDRX_API void DebugLogWithErrorA(const char*, const char* format, ...) {
  // The last error is captured before anything else runs, so the trace check and the formatting
  // cannot change the value that gets reported.
  const int error = platform::LastError();
  if (!log::TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  TraceWithError(FormatLocal(format, args), "LastError", error);
  va_end(args);
}

KDRX_API void DebugLogWithErrorW(const char16_t*, const char16_t* format, ...) {
  const int error = platform::LastError();
  if (!log::TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  TraceWithError(FormatWide(format, args), "LastError", error);
  va_end(args);
}

// The WSA variants read the same platform::LastError value and differ only in the label written
// before the number.
KDRX_API void DebugLogWithWSAErrorA(const char*, const char* format, ...) {
  const int error = platform::LastError();
  if (!log::TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  TraceWithError(FormatLocal(format, args), "WSALastError", error);
  va_end(args);
}

KDRX_API void DebugLogWithWSAErrorW(const char16_t*, const char16_t* format, ...) {
  const int error = platform::LastError();
  if (!log::TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  TraceWithError(FormatWide(format, args), "WSALastError", error);
  va_end(args);
}

KDRX_API void DebugLogDump(const void* data, uint32_t size) { log::TraceDump(data, size); }

}  // extern "C"
