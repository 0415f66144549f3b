// The USB driver channels (KDU slots 1..256) as the rest of the library
// uses them: the main and sub channels of USB devices, the USB opens and
// the interface controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kdrx/kdrx.h"

namespace kdrx {

inline constexpr std::uint32_t kKduFirstIndex = 1;
inline constexpr std::uint32_t kKduLastIndex = 256;
inline bool IsKduIndex(std::uint32_t index) { return index >= kKduFirstIndex && index <= kKduLastIndex; }

KD_STATUS KduWrite(std::uint32_t index, const void* data, std::uint32_t size, std::uint32_t* pWritten);
KD_STATUS KduRead(std::uint32_t index, void* buffer, std::uint32_t size, std::uint32_t* pRead);
KD_STATUS KduGetQueueStatus(std::uint32_t index, std::uint32_t* pCount);
KD_STATUS KduPurge(std::uint32_t index, std::uint32_t flags);
// Each non-zero value replaces the slot's time-out.
KD_STATUS KduSetTimeouts(std::uint32_t index, std::uint32_t readMs, std::uint32_t writeMs);
KD_STATUS KduClose(std::uint32_t index);
// Closes every open channel and the driver; at unload.
void KduUnload();

// USB opens of the device functions: by serial number (empty or null: the
// first board), by product information; and the status read after an open.
// A search that found no board leaves the thread's last error at ENODEV, or
// at EACCES when a board was there but the system refused to open it.
KD_STATUS UsbOpenBySerial(KD_HANDLE* pHandle, const char16_t* serial, std::uint32_t userBoot);
KD_STATUS UsbOpenByProductInfo(KD_HANDLE* pHandle, const std::uint8_t* productType, std::uint32_t deviceNumber);
KD_STATUS UsbSetStatus(KD_HANDLE handle);

// The attached boards: the count (which may exceed max); up to `max` serial
// numbers go to buffer, 9 UTF-16 units each. Takes the library lock.
std::uint32_t KD_USB_GetDeviceList(char16_t* buffer, std::uint32_t max);
// The serial numbers (at most 8 characters each) of the attached boards in
// enumeration order, for the USB listing; KD_MEMORY_ERROR when the list
// cannot be made.
KD_STATUS UsbListSerialNumbers(std::vector<std::u16string>& serials);

// One read on a KDU channel that ends at completion, after timeoutMs, or
// when cancelEventFd (an eventfd; -1 for none) is set: KD_TIMEOUT with
// nothing read for the latter two. For the USB sub channel. With `least`
// (not 0) it reads as much of `size` as is waiting, but at least `least`.
namespace usb {
KD_STATUS ReadEvent(std::uint32_t index, void* buffer, std::uint32_t size, std::uint32_t* pRead,
                    std::uint32_t timeoutMs, int cancelEventFd, std::uint32_t least = 0);
}  // namespace usb

}  // namespace kdrx
