// Finding and opening the boards among the devices of the class: by serial
// number, by product information, or all of them for a list; the speed and
// power facts of an opened board; reads with a cancel event for the sub
// channel.
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "device/data_flash.h"
#include "frame/library.h"
#include "frame/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"
#include "usb/backend.h"
#include "usb/kdu.h"
#include "usb/kdu_slots.h"
#include "usb/usb_channel.h"

namespace kdrx {
namespace {

// These tags prefix the log::Trace and log::Write lines of each entry point.
constexpr char kListTag[] = "[KD_RX_LIB]KD_USB_GetDeviceList";
constexpr char kSerialTag[] = "[KD_RX_LIB]KD_USB_OpenBySerial";
constexpr char kProductTag[] = "[KD_RX_LIB]KD_USB_OpenByPI";
constexpr char kStatusTag[] = "[KD_RX_LIB]KD_USB_SetStatus";
constexpr char kReadEventTag[] = "[KD_RX_LIB]KD_USB_ReadEvent";
// Transfer time-out used while a found board is questioned for its mode or product information;
// the board that is opened gets kDefaultTransferTimeoutMs back.
constexpr std::uint32_t kSearchTimeoutMs = 500;
constexpr std::uint32_t kSerialUnits = 9;
// The product information is read as kProductInfoBlocks data-flash blocks starting at block
// kProductInfoBlock, into a buffer of kProductInfoSize bytes.
constexpr int32_t kProductInfoBlock = 48;
constexpr int32_t kProductInfoBlocks = 2;
constexpr std::size_t kProductInfoSize = 128;
// Within that buffer, the 16-byte product type starts at kProductTypeOffset and the big-endian
// device number at kDeviceNumberOffset.
constexpr std::size_t kProductTypeOffset = 16;
constexpr std::size_t kDeviceNumberOffset = 32;
constexpr std::uint32_t kAbortWaitMs = 2000;
// Bits of DeviceEntry::usbStatus as UsbSetStatus builds them.
constexpr std::uint32_t kStatusHighSpeed = 0x01;
constexpr std::uint32_t kStatusBusPowered = 0x02;
constexpr std::uint32_t kStatusRemoteWakeup = 0x08;
// bmAttributes bits of a standard USB configuration descriptor: 0x40 means self-powered, 0x20
// means remote wakeup.
constexpr std::uint8_t kAttributeSelfPowered = 0x40;
constexpr std::uint8_t kAttributeRemoteWakeup = 0x20;

struct DeviceIdentity {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t release = 0;
};

// The device descriptor of an open channel; the status explains a failure
// (1: no channel, 4: the request failed).
KD_STATUS ReadIdentity(std::uint32_t index, DeviceIdentity& identity) {
  // The descriptor has the standard USB layout: bytes 8, 10 and 12 hold idVendor, idProduct and
  // bcdDevice, little-endian; `identity` is left untouched on failure.
  std::array<std::uint8_t, usb::kDeviceDescriptorSize> descriptor{};
  std::uint32_t length = 0;
  KD_STATUS status = kdu::GetDeviceDescriptor(index, descriptor.data(), &length);
  if (status != KD_OK) return status;
  identity = {platform::LoadLe16(&descriptor[8]), platform::LoadLe16(&descriptor[10]),
              platform::LoadLe16(&descriptor[12])};
  return KD_OK;
}

// A channel that closes itself unless it is kept.
class ChannelGuard {
 public:
  explicit ChannelGuard(std::uint32_t index) : index_(index) {}
  ~ChannelGuard() {
    // Index 0 means no channel, which is what Keep leaves, so a kept channel is not closed here.
    if (index_) kdu::Close(index_);
  }
  ChannelGuard(const ChannelGuard&) = delete;
  ChannelGuard& operator=(const ChannelGuard&) = delete;
  std::uint32_t index() const { return index_; }
  std::uint32_t Keep() { return std::exchange(index_, 0); }

 private:
  std::uint32_t index_;
};

// Why the searches found nothing, for the thread's last error.
struct SearchRecord {
  bool accessRefused = false;
  void Note() {
    // Only meaningful right after a failed open; one permission refusal marks the whole search.
    if (platform::LastError() == EACCES) accessRefused = true;
  }
  // EACCES if any open was refused for permission, otherwise ENODEV.
  void Finish() const { platform::SetLastError(accessRefused ? EACCES : ENODEV); }
};

enum class BoardTest { kBoard, kNext };

// The board test of the opens: channel, descriptor, vendor, product and
// release number, each logged.
BoardTest TestBoard(std::uint32_t member, SearchRecord& record, std::uint32_t& index) {
  log::Line("*** USBデバイス[%u] ***", member + 1);
  // Only a failed open is noted in the record; failures in the later tests are logged but do not
  // touch it.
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
    // bcdDevice is printed from its two bytes; for example, 0x0102 prints as 1.02.
    log::Line("リリース番号が一致しません（%u.%02u）", identity.release >> 8, identity.release & 0xFF);
    return BoardTest::kNext;
  }
  log::Line("リリース番号が一致しました");
  // On kBoard the channel stays open in `index` and belongs to the caller; every other return
  // closes it through the guard.
  channel.Keep();
  return BoardTest::kBoard;
}

std::optional<std::uint32_t> CountInterfaces(KD_STATUS& status) {
  std::uint32_t count = 0;
  // Only the count is requested, with no list buffer; members are then opened by position, from 0
  // up to count-1.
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
DeviceEntry* Register(std::uint32_t index, std::uint32_t flags, const char* tag, const char* fullText) {
  // KD_IF_USB is always added to the caller's flags; UsbOpenBySerial passes its userBoot value as
  // those flags, and UsbOpenByProductInfo passes 0.
  DeviceEntry* entry = RegisterHandle(std::make_unique<usb::UsbChannel>(index), KD_IF_USB | flags);
  if (!entry) log::Write(tag, "%s", fullText);
  return entry;
}

}  // namespace

std::uint32_t usb::GetDeviceList(char16_t* buffer, std::uint32_t max) {
  // The library lock is held for the whole walk while members are opened and closed one after
  // another.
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
    // Boards beyond `max` are still counted but not copied, so the return can exceed the entries
    // written; a null buffer gives just the count.
    if (buffer && boards < max) std::memcpy(buffer + boards * kSerialUnits, serial, sizeof serial);
    ++boards;
  }
  return boards;
}

KD_STATUS UsbListSerialNumbers(std::vector<std::u16string>& serials) {
  constexpr std::uint32_t kMaxListed = 128;
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[kMaxListed * kSerialUnits]());
  if (!buffer) return KD_MEMORY_ERROR;
  // Clamped because GetDeviceList can return more boards than kMaxListed, while only kMaxListed
  // entries were written.
  const std::uint32_t count = std::min(usb::GetDeviceList(buffer.get(), kMaxListed), kMaxListed);
  serials.clear();
  for (std::uint32_t i = 0; i < count; ++i) serials.push_back(SerialOf(buffer.get() + i * kSerialUnits));
  return KD_OK;
}

KD_STATUS UsbOpenBySerial(KD_HANDLE* pHandle, const char16_t* serial, std::uint32_t userBoot) {
  *pHandle = nullptr;
  KD_STATUS status;
  std::optional<std::uint32_t> members = CountInterfaces(status);
  if (!members) {
    log::Line("[Error] デバイス数を取得できません (Error Code = 0x%08X)", status);
    return status;
  }
  // A null serial gives an empty string, which switches the serial test off, so the first board
  // whose mode fits is opened.
  const std::u16string wanted = serial ? std::u16string(serial, platform::Length(serial)) : std::u16string();
  SearchRecord record;
  for (std::uint32_t member = 0; member < *members; ++member) {
    std::uint32_t index = 0;
    if (TestBoard(member, record, index) != BoardTest::kBoard) continue;
    // Takes over the channel TestBoard left open, so every continue below closes it until Keep
    // runs.
    ChannelGuard channel(index);
    char16_t units[kSerialUnits] = {};
    std::uint32_t length = 0;
    if (KD_STATUS s = kdu::GetSerialNumber(index, units, &length); s != KD_OK) {
      log::Line("[Error] シリアル番号を取得できません (Error Code = 0x%08X)", s);
      continue;
    }
    const std::u16string found = SerialOf(units);
    log::Line("シリアル番号 : %s", platform::Utf16ToUtf8(found).c_str());
    if (!wanted.empty()) {
      if (found != wanted) {
        log::Line("シリアル番号が一致しません");
        continue;
      }
      log::Line("シリアル番号が一致しました");
    }
    DeviceEntry* entry =
        Register(index, userBoot, kSerialTag, "[Error] デバイステーブルに空きがないためハンドルを登録できません\r\n");
    // A full table ends the whole search; Keep has not run yet, so the guard still closes this
    // channel.
    if (!entry) return KD_INSUFFICIENT_RESOURCES;
    channel.Keep();  // the entry owns it now
    // The short time-out keeps the mode query from waiting long on a board that does not answer;
    // the default is restored only for the board that is opened.
    kdu::SetTimeouts(index, kSearchTimeoutMs, kSearchTimeoutMs);
    std::uint16_t mode = 0;
    if (KD_STATUS s = protocol::GetOperationMode(*entry, &mode); s != KD_OK) {
      log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", s);
      // After Keep the entry owns the channel, so a rejected board is closed through CloseEntry
      // rather than through the guard.
      CloseEntry(*entry);
      continue;
    }
    bool accepted = false;
    // userBoot chooses the modes that are accepted: 0 takes normal and flash mode, any other value
    // takes only user-boot mode, and an unknown mode is always rejected.
    if (mode == KD_MODE_NORMAL || mode == KD_MODE_FLASH) {
      log::Line(mode == KD_MODE_NORMAL ? "ノーマルモードのUSBデバイスをオープンしました"
                                       : "フラッシュモードのUSBデバイスをオープンしました");
      accepted = userBoot == 0;
    } else if (mode == KD_MODE_USER_BOOT) {
      log::Line("ユーザブートモードのUSBデバイスをオープンしました");
      accepted = userBoot != 0;
    } else {
      log::Line("デバイスの動作モードが不明です");
    }
    if (!accepted) {
      CloseEntry(*entry);
      continue;
    }
    kdu::SetTimeouts(index, kDefaultTransferTimeoutMs, kDefaultTransferTimeoutMs);
    *pHandle = entry;
    return KD_OK;
  }
  log::Trace(kSerialTag, "デバイスが見つかりません\r\n");
  // The last error becomes EACCES if some open was refused for permission, otherwise ENODEV.
  record.Finish();
  return KD_DEVICE_NOT_FOUND;
}

KD_STATUS UsbOpenByProductInfo(KD_HANDLE* pHandle, const std::uint8_t* productType, std::uint32_t deviceNumber) {
  *pHandle = nullptr;
  KD_STATUS status;
  std::optional<std::uint32_t> members = CountInterfaces(status);
  if (!members) {
    log::Line("[Error] デバイス数を取得できません (Error Code = 0x%08X)", status);
    return status;
  }
  SearchRecord record;
  for (std::uint32_t member = 0; member < *members; ++member) {
    std::uint32_t index = 0;
    if (TestBoard(member, record, index) != BoardTest::kBoard) continue;
    ChannelGuard channel(index);
    // Registered before the product information is read, because DFlashSysRead works on an entry
    // rather than a channel index.
    DeviceEntry* entry = Register(index, 0, kProductTag, "[Error] デバイステーブルにハンドルを登録できません\r\n");
    if (!entry) return KD_INSUFFICIENT_RESOURCES;
    channel.Keep();
    kdu::SetTimeouts(index, kSearchTimeoutMs, kSearchTimeoutMs);
    std::array<std::uint8_t, kProductInfoSize> info{};
    if (KD_STATUS s = device::DFlashSysRead(*entry, kProductInfoBlock, kProductInfoBlocks, info.data()); s != KD_OK) {
      log::Line("[Error] 製品情報を取得できません (Error Code = 0x%08X)", s);
      CloseEntry(*entry);
      continue;
    }
    if (productType) {
      // A null productType skips this test; otherwise all 16 bytes must match exactly, with no
      // stop at a terminator.
      if (std::memcmp(productType, &info[kProductTypeOffset], 16) != 0) {
        log::Line("製品タイプが一致しません");
        CloseEntry(*entry);
        continue;
      }
      log::Line("製品タイプが一致しました");
    }
    // Stored big-endian; for example, bytes 00 00 01 2C give device number 300.
    const std::uint32_t number = platform::LoadBe32(&info[kDeviceNumberOffset]);
    log::Line("  装置番号：%u", number);
    // A deviceNumber of 0 accepts any number.
    if (deviceNumber != 0) {
      if (number != deviceNumber) {
        log::Line("装置番号が一致しません");
        CloseEntry(*entry);
        continue;
      }
      log::Line("装置番号が一致しました");
    }
    std::uint16_t mode = 0;
    if (KD_STATUS s = protocol::GetOperationMode(*entry, &mode); s != KD_OK) {
      log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", s);
      CloseEntry(*entry);
      // Unlike the serial search, a failed mode query here ends the search and returns the query's
      // own status.
      return s;
    }
    // Only normal and flash mode are accepted; a user-boot board is closed and the search moves on
    // to the next member.
    if (mode == KD_MODE_NORMAL || mode == KD_MODE_FLASH) {
      log::Line(mode == KD_MODE_NORMAL ? "USBデバイスをオープンしました"
                                       : "フラッシュモードのUSBデバイスをオープンしました");
      kdu::SetTimeouts(index, kDefaultTransferTimeoutMs, kDefaultTransferTimeoutMs);
      *pHandle = entry;
      return KD_OK;
    }
    log::Line(mode == KD_MODE_USER_BOOT ? "デバイスはユーザブートモードです"
                                        : "デバイスの動作モードが不明です");
    CloseEntry(*entry);
  }
  log::Trace(kProductTag, "デバイスが見つかりません\r\n");
  record.Finish();
  return KD_DEVICE_NOT_FOUND;
}

KD_STATUS UsbSetStatus(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, kStatusTag);
  if (!entry) return KD_INVALID_HANDLE;
  // The main channel's native ID is used as the KDU index and is checked against the slot table
  // before any request.
  const std::uint32_t index = entry->mainChannel->NativeId();
  if (!KduSlotOf(index)) {
    log::Line("[Error] デバイスの設定情報を取得できません (Error Code = 0x%08X)", KD_INVALID_HANDLE);
    return KD_INVALID_HANDLE;
  }
  std::array<std::uint8_t, usb::kDeviceParameterSize> parameters{};
  if (kdu::GetDeviceParam(index, parameters.data()) != KD_OK) {
    log::Line("[Error] デバイスの設定情報を取得できません (Error Code = 0x%08X)", KD_IO_ERROR);
    return KD_IO_ERROR;
  }
  std::uint32_t bits = 0;
  // Only a parameter value of exactly 1 counts as high speed; any other value is logged as full
  // speed.
  if (parameters[usb::kParameterHighSpeed] == 1) {
    log::Line("ハイスピード接続です");
    bits |= kStatusHighSpeed;
  } else {
    log::Line("フルスピード接続です");
  }
  std::array<std::uint8_t, usb::kConfigDescriptorMax> config{};
  std::uint32_t length = 0;
  if (KD_STATUS s = kdu::GetConfigDescriptor(index, config.data(), &length); s != KD_OK) {
    log::Line("[Error] デバイスの構成情報を取得できません (Error Code = 0x%08X)", s);
    return s;
  }
  // Byte 7 of the configuration descriptor is bmAttributes and byte 8 is bMaxPower in 2 mA units,
  // so a value of 250 is logged as 500 mA.
  const std::uint8_t attributes = config[7];
  log::Line("デバイスの最大消費電流は %u mA です", config[8] * 2u);
  if (attributes & kAttributeSelfPowered) {
    log::Line("セルフパワーデバイスです");
  } else {
    log::Line("バスパワーデバイスです");
    bits |= kStatusBusPowered;
  }
  if (attributes & kAttributeRemoteWakeup) {
    log::Line("リモートウェイクアップは有効です");
    bits |= kStatusRemoteWakeup;
  } else {
    log::Line("リモートウェイクアップは無効です");
  }
  // Example: a high-speed, bus-powered board with remote wakeup stores 0x01|0x02|0x08 = 0x0B;
  // usbStatus is left unchanged if any earlier step fails.
  entry->usbStatus = bits;
  return KD_OK;
}

KD_STATUS usb::ReadEvent(std::uint32_t index, void* buffer, std::uint32_t size, std::uint32_t* pRead,
                         std::uint32_t timeoutMs, int cancelEventFd, std::uint32_t least) {
  // Zeroed first, so every failure and time-out reports no bytes read.
  if (pRead) *pRead = 0;
  if (!buffer) {
    log::Trace(kReadEventTag, "[Error] pBuff is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  // Returns before the slot lookup, so a zero-size read of an unknown index still gives KD_OK.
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
    if (!slot->channel->GetQueueStatus(waiting).ok()) waiting = 0;
    // The test above keeps least below size, as std::clamp needs: with size 100 and least 10, 40
    // waiting gives 40, none gives 10, and 500 gives 100.
    size = std::clamp(waiting, least, size);
  }
  std::unique_ptr<usb::PendingRequest> read =
      slot->channel->StartRead(std::span(static_cast<std::uint8_t*>(buffer), size));
  auto finish = [&](const usb::RequestResult& result) -> KD_STATUS {
    if (!result.ok()) {
      // The transfer's error number becomes the thread's last error; the caller only sees
      // KD_OTHER_ERROR.
      platform::SetLastError(result.error);
      log::Trace(kReadEventTag, "[Error] データの読出しに失敗しました Error Code = %d\r\n", result.error);
      return KD_OTHER_ERROR;
    }
    if (pRead) *pRead = result.bytes;
    return KD_OK;
  };
  // A read that has already completed returns here, without starting the timer or checking the
  // cancel event.
  if (auto done = read->Result()) return finish(*done);
  // The wait sits on the read, in slices with a look at the cancel event
  // between them: a completed read is taken at once (an event record does
  // not wait out a slice), a cancel within one slice.
  const std::uint32_t start = platform::TickCount();
  constexpr std::uint32_t kSliceMs = 10;
  while (!read->Wait(0)) {
    // Measured from the start tick, so all slices together stay within timeoutMs; at 0 the loop
    // ends as a time-out.
    const std::uint32_t left = platform::Remaining(start, timeoutMs);
    if (left == 0) break;
    // A negative descriptor means there is no cancel event; the poll uses a zero timeout and never
    // blocks.
    if (cancelEventFd >= 0 && platform::WaitReady(cancelEventFd, POLLIN, 0) == platform::WaitResult::kReady) {
      log::Trace(kReadEventTag, "キャンセルイベントが発生しました。\r\n");
      break;
    }
    read->Wait(std::min(left, kSliceMs));
  }
  // Checked again because the read may have completed in the last slice or just before the break.
  if (auto done = read->Result()) return finish(*done);
  // Nothing is handed out after a cancel or a time-out: the bytes that came
  // stay in the channel's buffer for the next read.
  read.reset();
  return KD_TIMEOUT;
}

}  // namespace kdrx
