// The USB driver channels (KDU slots 1..256) as the rest of the library
// uses them: the main and sub channels of USB devices.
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

// The sub channel of a USB device: a second channel on the main channel's
// device path with other pipes, given the default receive parameters.
KD_STATUS KduGetDevicePath(std::uint32_t index, std::u16string* path);
KD_STATUS KduOpenByDevicePath(const std::u16string& path, std::uint32_t pipeA, std::uint32_t pipeB,
                              std::uint32_t* pIndex);
// parameters: four values, or null for the defaults of the device's speed.
KD_STATUS KduSetRxParam(std::uint32_t index, const std::uint32_t* parameters);
// One read on a KDU channel that ends at completion, after timeoutMs, or
// when cancelEventFd (an eventfd; -1 for none) is set: KD_TIMEOUT with
// nothing read for the latter two. For the USB sub channel.
KD_STATUS KD_USB_ReadEvent(std::uint32_t index, void* buffer, std::uint32_t size, std::uint32_t* pRead,
                           std::uint32_t timeoutMs, int cancelEventFd);

// USB opens of the device functions: by serial number (empty or null: the
// first board), by product information; and the status read after an open.
KD_STATUS UsbOpenBySerial(KD_HANDLE* pHandle, const char16_t* serial, std::uint32_t userBoot);
KD_STATUS UsbOpenByProductInfo(KD_HANDLE* pHandle, const std::uint8_t* productType, std::uint32_t deviceNumber);
KD_STATUS UsbSetStatus(KD_HANDLE handle);

// The serial numbers (at most 8 characters each) of the attached boards in
// enumeration order, for the USB listing; KD_MEMORY_ERROR when the list
// cannot be made.
KD_STATUS UsbListSerialNumbers(std::vector<std::u16string>& serials);

}  // namespace kdrx
