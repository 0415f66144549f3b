// The listing behind KD_RX_ListDevicesW/A (exports/device_listing.cc): the
// boards an application can open, as one text of space-separated USB serial
// numbers or LAN addresses ending in a NUL.
#include "netsvc/device_listing.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "netsvc/discovery.h"
#include "platform/text.h"
#include "usb/kdu.h"

namespace kdrx {
namespace {

constexpr char kTag[] = "[KD_RX_LIB]KD_RX_ListDevicesW";
// Characters a listing reserves per board: a serial number of up to 8
// characters or an address text of up to 15, each with its NUL.
constexpr std::uint32_t kUsbEntryWidth = 9;
constexpr std::uint32_t kLanEntryWidth = 16;
constexpr std::size_t kMaxUsbDevices = 128;

// Writes the entries one after another into a buffer of `capacity`
// characters. Every NUL but the last character becomes a space. When not
// everything fits, the text is cut, ends in a NUL in the last position and
// the length reported is the full size (fullLength); otherwise the
// characters written.
std::uint32_t WriteListing(const std::vector<std::u16string>& entries, char16_t* buffer, std::uint32_t capacity,
                           std::uint32_t fullLength) {
  std::uint32_t written = 0;
  bool cut = false;
  for (const std::u16string& entry : entries) {
    for (char16_t c : entry) {
      if (written == capacity) {
        cut = true;
        break;
      }
      buffer[written++] = c;
    }
    if (cut) break;
  }
  for (std::uint32_t i = 0; i + 1 < written; ++i) {
    if (buffer[i] == u'\0') buffer[i] = u' ';
  }
  if (cut) {
    buffer[capacity - 1] = u'\0';
    return fullLength;
  }
  return written;
}

KD_STATUS ListUsb(std::uint32_t* pCount, char16_t* buffer, std::uint32_t* pLength) {
  std::vector<std::u16string> serials;
  if (KD_STATUS status = UsbListSerialNumbers(serials); status != KD_OK) return status;
  if (serials.size() > kMaxUsbDevices) serials.resize(kMaxUsbDevices);
  const auto count = static_cast<std::uint32_t>(serials.size());
  if (pCount) *pCount = count;
  if (!buffer || !pLength || *pLength == 0) {
    if (pLength) *pLength = kUsbEntryWidth * count;
    return KD_OK;
  }
  // Each entry is all 9 characters: the serial number padded with NULs.
  for (std::u16string& serial : serials) serial.resize(kUsbEntryWidth, u'\0');
  *pLength = WriteListing(serials, buffer, *pLength, kUsbEntryWidth * count);
  return KD_OK;
}

KD_STATUS ListLan(std::uint32_t* pCount, char16_t* buffer, std::uint32_t* pLength, std::uint32_t flags) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.lock);
  if (flags & KD_UPDATE_LIST) {
    if (KD_STATUS status = netsvc::UpdateLanDeviceList(); status != KD_OK) return status;
  }
  std::vector<std::u16string> addresses;
  for (const LanDeviceListEntry& entry : library.lanDevices) {
    if (!entry.valid) break;
    // The address text with its NUL, at most 16 characters.
    const std::string text(entry.address, strnlen(entry.address, kLanEntryWidth - 1));
    addresses.push_back(platform::Utf8ToUtf16(text) + u'\0');
  }
  const auto count = static_cast<std::uint32_t>(addresses.size());
  if (pCount) *pCount = count;
  if (!buffer) {
    if (pLength) *pLength = kLanEntryWidth * count;
    return KD_OK;
  }
  if (!pLength) return KD_OK;
  if (*pLength == 0) {
    *pLength = kLanEntryWidth * count;
    return KD_OK;
  }
  *pLength = WriteListing(addresses, buffer, *pLength, kLanEntryWidth * count);
  return KD_OK;
}

}  // namespace

KD_STATUS netsvc::ListDevices(std::uint32_t* pCount, char16_t* buffer, std::uint32_t* pLength, std::uint32_t flags) {
  try {
    if (flags & KD_IF_USB) return ListUsb(pCount, buffer, pLength);
    if (flags & KD_IF_LAN) return ListLan(pCount, buffer, pLength, flags);
    log::Trace(kTag, "[Error] Invalid Interface Type\r\n");
    return KD_INVALID_ARGS;
  } catch (const std::bad_alloc&) {
    log::Trace(kTag, "[Error] Memory Allocate Failed\r\n");
    return KD_MEMORY_ERROR;
  } catch (...) {
    return KD_OTHER_ERROR;
  }
}

}  // namespace kdrx
