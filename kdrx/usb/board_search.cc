/*
 * Picks the boards out of the devices the KDU layer lists. Each device is opened as a channel, its
 * USB device descriptor is read, and its vendor ID, product ID and release number are compared
 * with the board's. ChannelGuard closes every channel opened for a test unless Keep hands it on,
 * so each failed step simply returns or continues. GetDeviceList packs each board's serial number
 * into a flat buffer of kSerialUnits-unit entries, and UsbListSerialNumbers turns those into
 * strings. ReadEvent reads from an open channel's slot with a time-out and an optional cancel
 * event that is polled between short waits.
 */
#include "usb/board_search.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/library.h"
#include "core/user_log.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/wait.h"
#include "protocol/command_codes.h"
#include "usb/backend.h"
#include "usb/kdu.h"
#include "usb/kdu_slots.h"

namespace kdrx {
namespace {

constexpr char kListTag[] = "[KD_RX_LIB]KD_USB_GetDeviceList";
constexpr char kReadEventTag[] = "[KD_RX_LIB]KD_USB_ReadEvent";

}  // namespace

namespace usb {

// The descriptor has the standard USB layout, so the little-endian words at bytes 8, 10 and 12 are
// idVendor, idProduct and bcdDevice; on failure `identity` is left untouched.
KD_STATUS ReadIdentity(std::uint32_t index, DeviceIdentity& identity) {
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  std::uint32_t length = 0;
  KD_STATUS status = kdu::GetDeviceDescriptor(index, descriptor.data(), &length);
  if (status != KD_OK) return status;
  identity = {platform::LoadLe16(&descriptor[8]), platform::LoadLe16(&descriptor[10]),
              platform::LoadLe16(&descriptor[12])};
  return KD_OK;
}

ChannelGuard::~ChannelGuard() {
  // An index of 0 stands for no channel, and Keep leaves exactly that value behind, so a kept
  // channel outlives the guard.
  if (index_) kdu::Close(index_);
}

void SearchRecord::Note() {
  // Meant to be called right after a failed open, while the last error still belongs to that open;
  // a single refusal marks the whole search.
  if (platform::LastError() == EACCES) accessRefused = true;
}

// Gives EACCES if any open in the search was refused for lack of permission, otherwise ENODEV, so
// a caller can tell a board it may not use from no board at all.
void SearchRecord::Finish() const { platform::SetLastError(accessRefused ? EACCES : ENODEV); }

BoardTest TestBoard(std::uint32_t member, SearchRecord& record, std::uint32_t& index) {
  log::Line("*** USBデバイス[%u] ***", member + 1);
  if (KD_STATUS status = kdu::Open(static_cast<int32_t>(member), &index); status != KD_OK) {
    record.Note();
    log::Line("[Error] オープンできません (Error Code = 0x%08X)", status);
    return BoardTest::kNext;
  }
  ChannelGuard channel(index);
  DeviceIdentity identity;
  if (KD_STATUS status = ReadIdentity(index, identity); status != KD_OK) {
    log::Line("[Error] デバイスディスクリプタを取得できません (Error Code = 0x%08X)", status);
    return BoardTest::kNext;
  }
  if (identity.vendor != rxwire::kBoardVendorId) {
    log::Line("ベンダIDが一致しません（0x%04x）", identity.vendor);
    return BoardTest::kNext;
  }
  log::Line("ベンダIDが一致しました");
  if (identity.product != rxwire::kBoardProductId) {
    log::Line("プロダクトIDが一致しません（0x%04x）", identity.product);
    return BoardTest::kNext;
  }
  log::Line("プロダクトIDが一致しました");
  if (identity.release != rxwire::kBoardReleaseNumber) {
    // bcdDevice is printed as major.minor from its two bytes; for example, 0x0102 prints as 1.02.
    log::Line("リリース番号が一致しません（%u.%02u）", identity.release >> 8, identity.release & 0xFF);
    return BoardTest::kNext;
  }
  log::Line("リリース番号が一致しました");
  // Only a board that passes every test leaves its channel open, handed to the caller through
  // `index`; every earlier return closes it through the guard.
  channel.Keep();
  return BoardTest::kBoard;
}

std::optional<std::uint32_t> CountInterfaces(KD_STATUS& status) {
  std::uint32_t count = 0;
  status = kdu::ListDevices(&count, nullptr, KDU_LIST_NUMBER_ONLY);
  if (status != KD_OK) return std::nullopt;
  return count;
}

std::u16string SerialOf(const char16_t* units) {
  std::size_t n = 0;
  while (n < 8 && units[n] != u'\0') ++n;
  return std::u16string(units, n);
}

// Registers an open channel as a device; null (after logging) when the
// table is full.

std::uint32_t GetDeviceList(char16_t* buffer, std::uint32_t max) {
  std::lock_guard lock(TheLibrary().lock);
  KD_STATUS status;
  std::optional<std::uint32_t> members = CountInterfaces(status);
  if (!members) {
    log::Line("[Error] デバイス数を取得できません");
    return 0;
  }
  std::uint32_t boards = 0;
  for (std::uint32_t member = 0; member < *members; ++member) {
    log::Trace(kListTag, "*** KDU Device ID : %u\r\n", member);
    std::uint32_t index = 0;
    if (kdu::Open(static_cast<int32_t>(member), &index) != KD_OK) {
      log::Trace(kListTag, "KDUsb Device Open Failed\r\n");
      continue;
    }
    ChannelGuard channel(index);
    DeviceIdentity identity;
    if (ReadIdentity(index, identity) != KD_OK) {
      log::Trace(kListTag, "KDUsb Get Device-Descriptor Failed\r\n");
      continue;
    }
    // The list names every board; the release number matters only to the opens.
    if (identity.vendor != rxwire::kBoardVendorId || identity.product != rxwire::kBoardProductId) {
      log::Trace(kListTag, "VID/PID is Mismatched\r\n");
      continue;
    }
    char16_t serial[kSerialUnits] = {};
    std::uint32_t length = 0;
    if (kdu::GetSerialNumber(index, serial, &length) != KD_OK) {
      log::Trace(kListTag, "KDUsb Get Serial-Number Failed\r\n");
      continue;
    }
    // Every board is counted, but only the first `max` are copied; with 130 boards and max 128 the
    // return is 130 while the buffer holds 128 entries, and a null buffer yields just the count.
    if (buffer && boards < max) std::memcpy(buffer + boards * kSerialUnits, serial, sizeof serial);
    ++boards;
  }
  return boards;
}

}  // namespace usb

KD_STATUS UsbListSerialNumbers(std::vector<std::u16string>& serials) {
  using usb::kSerialUnits;
  constexpr std::uint32_t kMaxListed = 128;
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[kMaxListed * kSerialUnits]());
  if (!buffer) return KD_MEMORY_ERROR;
  // GetDeviceList may report more boards than it wrote, so the count is clamped to the entries
  // actually in the buffer.
  const std::uint32_t count = std::min(usb::GetDeviceList(buffer.get(), kMaxListed), kMaxListed);
  serials.clear();
  for (std::uint32_t i = 0; i < count; ++i) serials.push_back(usb::SerialOf(buffer.get() + i * kSerialUnits));
  return KD_OK;
}

KD_STATUS usb::ReadEvent(std::uint32_t index, void* buffer, std::uint32_t size, std::uint32_t* pRead,
                         std::uint32_t timeoutMs, int cancelEventFd, std::uint32_t least) {
  if (pRead) *pRead = 0;
  if (!buffer) {
    log::Trace(kReadEventTag, "[Error] pBuff is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  // A zero-size request succeeds at once, before the slot lookup, so even an unknown index returns
  // KD_OK here.
  if (size == 0) return KD_OK;
  KduSlot* slot = KduSlotOf(index);
  if (!slot) {
    log::Trace(kReadEventTag, "[Error] Driver Handle Error\r\n");
    return KD_INVALID_HANDLE;
  }
  // A channel read takes an exact count: as much as is waiting, but at
  // least `least`.
  if (least != 0 && least < size) {
    std::uint32_t waiting = 0;
    // A failed queue query counts as nothing waiting, which makes the read ask for exactly
    // `least`.
    if (!slot->channel->GetQueueStatus(waiting).ok()) waiting = 0;
    // The enclosing test keeps least below size, as std::clamp requires; with size 100 and least
    // 10, 40 waiting gives 40, none gives 10, and 500 gives 100.
    size = std::clamp(waiting, least, size);
  }
  std::unique_ptr<usb::PendingRequest> read =
      slot->channel->StartRead(std::span(static_cast<std::uint8_t*>(buffer), size));
  auto finish = [&](const usb::RequestResult& result) -> KD_STATUS {
    if (!result.ok()) {
      platform::SetLastError(result.error);
      log::Trace(kReadEventTag, "[Error] データの読出しに失敗しました Error Code = %d\r\n", result.error);
      return KD_OTHER_ERROR;
    }
    if (pRead) *pRead = result.bytes;
    return KD_OK;
  };
  if (auto done = read->Result()) return finish(*done);
  // The wait sits on the read, in slices with a look at the cancel event
  // between them: a completed read is taken at once (an event record does
  // not wait out a slice), a cancel within one slice.
  const std::uint32_t start = platform::TickCount();
  constexpr std::uint32_t kSliceMs = 10;
  while (!read->Wait(0)) {
    // The time left is measured from the start tick, so the slices together stay within timeoutMs;
    // at 0 the loop ends as a time-out.
    const std::uint32_t left = platform::Remaining(start, timeoutMs);
    if (left == 0) break;
    // A negative descriptor means there is no cancel event; the poll has a zero timeout, so it
    // never blocks.
    if (cancelEventFd >= 0 && platform::WaitReady(cancelEventFd, POLLIN, 0) == platform::WaitResult::kReady) {
      log::Trace(kReadEventTag, "キャンセルイベントが発生しました。\r\n");
      break;
    }
    read->Wait(std::min(left, kSliceMs));
  }
  // Checked again because the read may have completed during the last slice or just before the
  // break.
  if (auto done = read->Result()) return finish(*done);
  // Nothing is handed out after a cancel or a time-out: the bytes that came
  // stay in the channel's buffer for the next read.
  read.reset();
  return KD_TIMEOUT;
}

}  // namespace kdrx
