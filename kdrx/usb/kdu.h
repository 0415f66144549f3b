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

// The driver channels behind the KDU_* exports, each export the function
// of the same name here.
namespace kdu {
KD_STATUS ListDevices(std::uint32_t* pCount, void* reserved, std::uint32_t flags);
KD_STATUS OpenByPipe(std::int32_t member, std::uint32_t* pIndex, std::uint32_t a, std::uint32_t b);
KD_STATUS Open(std::int32_t member, std::uint32_t* pIndex);
KD_STATUS OpenByDevicePathW(const char16_t* path, std::uint32_t* pIndex, std::uint32_t a, std::uint32_t b);
KD_STATUS GetDevicePathW(std::uint32_t index, char16_t* buffer, std::uint32_t bufferChars, std::uint32_t* pLength,
                         std::uint32_t* pA, std::uint32_t* pB, void** pHandle);
KD_STATUS Close(std::uint32_t index);
KD_STATUS Read(std::uint32_t index, void* buffer, std::uint32_t size, std::uint32_t* pRead);
KD_STATUS Write(std::uint32_t index, const void* data, std::uint32_t size, std::uint32_t* pWritten);
KD_STATUS GetQueueStatus(std::uint32_t index, std::uint32_t* pCount);
KD_STATUS Purge(std::uint32_t index, std::uint32_t flags);
// Each non-zero value replaces the slot's time-out.
KD_STATUS SetTimeouts(std::uint32_t index, std::uint32_t readMs, std::uint32_t writeMs);
KD_STATUS ResetDevice(std::uint32_t index);
KD_STATUS GetDeviceDescriptor(std::uint32_t index, void* buffer, std::uint32_t* pLength);
KD_STATUS GetConfigDescriptor(std::uint32_t index, void* buffer, std::uint32_t* pLength);
KD_STATUS GetSerialNumber(std::uint32_t index, char16_t* buffer, std::uint32_t* pLength);
KD_STATUS GetDeviceParam(std::uint32_t index, void* buffer);
KD_STATUS SetRxParam(std::uint32_t index, const std::uint32_t* parameters);
KD_STATUS SendControlTransfer(std::uint32_t index, const void* request, std::uint32_t requestSize, void* buffer,
                              std::uint32_t bufferSize, std::uint32_t* pReturned);
KD_STATUS WaitRx(std::uint32_t index, std::uint32_t mode, KDU_OVERLAPPED* overlapped, std::uint32_t timeoutMs,
                 std::uint32_t* pBytes);
// Closes every open channel and the driver; at unload.
void Unload();
}  // namespace kdu

// USB opens of the device functions: by serial number (empty or null: the
// first board), by product information; and the status read after an open.
// A search that found no board leaves the thread's last error at ENODEV, or
// at EACCES when a board was there but the system refused to open it.
KD_STATUS UsbOpenBySerial(KD_HANDLE* pHandle, const char16_t* serial, std::uint32_t userBoot);
KD_STATUS UsbOpenByProductInfo(KD_HANDLE* pHandle, const std::uint8_t* productType, std::uint32_t deviceNumber);
KD_STATUS UsbSetStatus(KD_HANDLE handle);

// The attached boards: the count (which may exceed max); up to `max` serial
// numbers go to buffer, 9 UTF-16 units each. Takes the library lock.
namespace usb {
std::uint32_t GetDeviceList(char16_t* buffer, std::uint32_t max);
}  // namespace usb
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
