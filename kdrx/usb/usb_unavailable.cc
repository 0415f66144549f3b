// Until the libusb backend is in place no USB channel can be opened: every
// slot is closed and no board is found.
#include "usb/kdu.h"

namespace kdrx {

// Every slot call fails with KD_INVALID_HANDLE; a call with a count out-parameter sets it to 0
// first, when the pointer is given.
KD_STATUS KduWrite(std::uint32_t, const void*, std::uint32_t, std::uint32_t* pWritten) {
  if (pWritten) *pWritten = 0;
  return KD_INVALID_HANDLE;
}
KD_STATUS KduRead(std::uint32_t, void*, std::uint32_t, std::uint32_t* pRead) {
  if (pRead) *pRead = 0;
  return KD_INVALID_HANDLE;
}
KD_STATUS KduGetQueueStatus(std::uint32_t, std::uint32_t*) { return KD_INVALID_HANDLE; }
KD_STATUS KduPurge(std::uint32_t, std::uint32_t) { return KD_INVALID_HANDLE; }
KD_STATUS KduSetTimeouts(std::uint32_t, std::uint32_t, std::uint32_t) { return KD_INVALID_HANDLE; }
KD_STATUS KduClose(std::uint32_t) { return KD_INVALID_HANDLE; }
// path must not be null; it is emptied before the failure is returned.
KD_STATUS KduGetDevicePath(std::uint32_t, std::u16string* path) {
  path->clear();
  return KD_INVALID_HANDLE;
}
// An open by path reports KD_DEVICE_NOT_OPENED and index 0, which lies outside 1..256; pIndex must
// not be null.
KD_STATUS KduOpenByDevicePath(const std::u16string&, std::uint32_t, std::uint32_t, std::uint32_t* pIndex) {
  *pIndex = 0;
  return KD_DEVICE_NOT_OPENED;
}
KD_STATUS KduSetRxParam(std::uint32_t, const std::uint32_t*) { return KD_INVALID_HANDLE; }
KD_STATUS KD_USB_ReadEvent(std::uint32_t, void*, std::uint32_t, std::uint32_t* pRead, std::uint32_t, int) {
  if (pRead) *pRead = 0;
  return KD_INVALID_HANDLE;
}

// The USB opens report KD_DEVICE_NOT_FOUND and leave the handle untouched.
KD_STATUS UsbOpenBySerial(KD_HANDLE*, const char16_t*, std::uint32_t) { return KD_DEVICE_NOT_FOUND; }
KD_STATUS UsbOpenByProductInfo(KD_HANDLE*, const std::uint8_t*, std::uint32_t) { return KD_DEVICE_NOT_FOUND; }
// Setting the status succeeds and does nothing.
KD_STATUS UsbSetStatus(KD_HANDLE) { return KD_OK; }
// The listing succeeds with no serial numbers.
KD_STATUS UsbListSerialNumbers(std::vector<std::u16string>& serials) {
  serials.clear();
  return KD_OK;
}

}  // namespace kdrx
