// The device listing's exports; the narrow one converts the wide listing.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "kdrx/kdrx.h"
#include "netsvc/device_listing.h"
#include "platform/text.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_ListDevicesW(uint32_t* pCount, char16_t* buffer, uint32_t* pLength, uint32_t flags) {
  return netsvc::ListDevices(pCount, buffer, pLength, flags);
}

KDRX_API KD_STATUS KD_RX_ListDevicesA(uint32_t* pCount, char* buffer, uint32_t* pLength, uint32_t flags) {
  try {
    if (!buffer || !pLength || *pLength == 0) return netsvc::ListDevices(pCount, nullptr, pLength, flags);
    const std::uint32_t capacity = *pLength;
    std::u16string wide(capacity, u'\0');
    std::uint32_t length = capacity;
    if (KD_STATUS status = netsvc::ListDevices(pCount, wide.data(), &length, flags); status != KD_OK) return status;
    // The text up to its NUL, converted; at most `capacity` bytes of it
    // with its NUL go out.
    const std::string local = platform::Utf16ToLocal(std::u16string_view(wide.c_str()));
    const std::size_t copied = std::min<std::size_t>(capacity, local.size() + 1);
    std::memcpy(buffer, local.c_str(), copied);
    *pLength = length;
    return KD_OK;
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  } catch (...) {
    return KD_OTHER_ERROR;
  }
}

}  // extern "C"
