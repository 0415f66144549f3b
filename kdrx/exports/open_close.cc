// The open and close exports; the narrow opens convert their text and take
// the wide path.
#include <optional>
#include <string>

#include "core/library.h"
#include "core/user_log.h"
#include "device/open_close.h"
#include "kdrx/kdrx.h"
#include "platform/text.h"

using namespace kdrx;

namespace {

// A null handle pointer is refused before anything is logged or opened.
bool HandlePointerGiven(KD_HANDLE* pHandle, const char* tag) {
  if (pHandle) return true;
  log::Trace(tag, "[Error] pHandle is NULL\r\n");
  return false;
}

}  // namespace

extern "C" {

KDRX_API KD_STATUS KD_RX_OpenByAddrW(KD_HANDLE* pHandle, const char16_t* id, uint32_t flags) {
  // The pointer check sits in the W form, so the A forms, which end here, get it as well.
  if (!HandlePointerGiven(pHandle, "[KD_RX_LIB]KD_RX_OpenByAddrW")) return KD_INVALID_ARGS;
  return device::OpenByAddress(pHandle, id, flags);
}

KDRX_API KD_STATUS KD_RX_OpenByAddrA(KD_HANDLE* pHandle, const char* id, uint32_t flags) {
  // A null id skips conversion and reaches the W form as null, which means the first usable
  // device.
  if (!id) return KD_RX_OpenByAddrW(pHandle, nullptr, flags);
  std::optional<std::u16string> wide = platform::LocalToUtf16(id);
  // Text that cannot be converted is refused with KD_INVALID_ARGS before pHandle is checked, and
  // without a trace.
  if (!wide) return KD_INVALID_ARGS;
  // wide lives until this return, so its c_str() stays valid for the whole open.
  return KD_RX_OpenByAddrW(pHandle, wide->c_str(), flags);
}

KDRX_API KD_STATUS KD_RX_OpenByPIW(KD_HANDLE* pHandle, const char16_t* productType, uint32_t deviceNumber,
                                   uint32_t flags) {
  if (!HandlePointerGiven(pHandle, "[KD_RX_LIB]KD_RX_OpenByPIW")) return KD_INVALID_ARGS;
  return device::OpenByProductInfo(pHandle, productType, deviceNumber, flags);
}

KDRX_API KD_STATUS KD_RX_OpenByPIA(KD_HANDLE* pHandle, const char* productType, uint32_t deviceNumber,
                                   uint32_t flags) {
  // A null product type goes through unconverted, as null, which matches any product type.
  if (!productType) return KD_RX_OpenByPIW(pHandle, nullptr, deviceNumber, flags);
  std::optional<std::u16string> wide = platform::LocalToUtf16(productType);
  if (!wide) return KD_INVALID_ARGS;
  // A null pHandle is only caught after a successful conversion, inside the W form.
  return KD_RX_OpenByPIW(pHandle, wide->c_str(), deviceNumber, flags);
}

KDRX_API KD_STATUS KD_RX_Close(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_Close");
  // A handle CheckedEntry rejects gives KD_INVALID_HANDLE. Otherwise the result is CloseEntry's
  // status.
  if (!entry) return KD_INVALID_HANDLE;
  return CloseEntry(*entry);
}

}  // extern "C"
