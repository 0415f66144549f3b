// Opening USB boards as devices: by serial number or by product
// information among the boards the search finds; the speed and power facts
// of an opened board.
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "device/data_flash.h"
#include "core/library.h"
#include "device/open_close.h"
#include "core/user_log.h"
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
#include "usb/board_search.h"
#include "usb/kdu_slots.h"
#include "usb/usb_channel.h"

namespace kdrx {
namespace {

using usb::BoardTest;
using usb::ChannelGuard;
using usb::CountInterfaces;
using usb::SearchRecord;
using usb::SerialOf;
using usb::TestBoard;

// Trace tags that label log output: the serial and product tags head the table-full and not-found
// messages, and the status tag goes to CheckedEntry so a refused handle is traced under that
// export's name.
constexpr char kSerialTag[] = "[KD_RX_LIB]KD_USB_OpenBySerial";
constexpr char kProductTag[] = "[KD_RX_LIB]KD_USB_OpenByPI";
constexpr char kStatusTag[] = "[KD_RX_LIB]KD_USB_SetStatus";
// Used for both transfer timeouts while a candidate board is probed (operation mode, product
// info), so an unresponsive board does not hold up the search for long; an accepted board gets
// kDefaultTransferTimeoutMs instead.
constexpr std::uint32_t kSearchTimeoutMs = 500;
// Product information is read as 2 blocks starting at block 48 into a 128-byte buffer; within it,
// the 16-byte product type starts at offset 16 and the big-endian 32-bit device number at offset
// 32.
constexpr int32_t kProductInfoBlock = 48;
constexpr int32_t kProductInfoBlocks = 2;
constexpr std::size_t kProductInfoSize = 128;
constexpr std::size_t kProductTypeOffset = 16;
constexpr std::size_t kDeviceNumberOffset = 32;
// Bits written to entry->usbStatus by UsbSetStatus; only 0x01, 0x02 and 0x08 are ever set here, so
// 0x04 always stays clear.
constexpr std::uint32_t kStatusHighSpeed = 0x01;
constexpr std::uint32_t kStatusBusPowered = 0x02;
constexpr std::uint32_t kStatusRemoteWakeup = 0x08;
// Bits of the bmAttributes byte of a standard USB configuration descriptor: bit 6 marks
// self-powered and bit 5 marks remote wakeup.
constexpr std::uint8_t kAttributeSelfPowered = 0x40;
constexpr std::uint8_t kAttributeRemoteWakeup = 0x20;

// Registers an open channel as a device; null (after logging) when the
// table is full.
DeviceEntry* Register(std::uint32_t index, std::uint32_t flags, const char* tag, const char* fullText) {
  // The interface flags are KD_IF_USB OR'd with the caller's flags. The serial path passes its
  // userBoot value here and the product path passes 0.
  DeviceEntry* entry = RegisterHandle(std::make_unique<usb::UsbChannel>(index), KD_IF_USB | flags);
  if (!entry) log::Write(tag, "%s", fullText);
  return entry;
}

}  // namespace

// Takes the first board that has a matching serial and is in a mode the caller asked for: normal
// or flash mode when userBoot is 0, user boot mode otherwise. Any board that fails a step is
// skipped. A full device table ends the whole search at once.
KD_STATUS UsbOpenBySerial(KD_HANDLE* pHandle, const char16_t* serial, std::uint32_t userBoot) {
  *pHandle = nullptr;
  KD_STATUS status;
  // On failure CountInterfaces sets status, and that same status is returned to the caller.
  std::optional<std::uint32_t> members = CountInterfaces(status);
  if (!members) {
    log::Line("[Error] デバイス数を取得できません (Error Code = 0x%08X)", status);
    return status;
  }
  // A null serial and an empty serial both leave wanted empty, which accepts any serial below.
  const std::u16string wanted = serial ? std::u16string(serial, platform::Length(serial)) : std::u16string();
  SearchRecord record;
  for (std::uint32_t member = 0; member < *members; ++member) {
    std::uint32_t index = 0;
    // TestBoard fills index for this member; anything other than kBoard is skipped. record is
    // shared by every iteration and is finished only on the not-found path.
    if (TestBoard(member, record, index) != BoardTest::kBoard) continue;
    // Until Keep is called, a continue out of this iteration leaves the channel with this guard.
    // After Keep, a rejected board is released through CloseEntry instead.
    ChannelGuard channel(index);
    char16_t units[usb::kSerialUnits] = {};
    std::uint32_t length = 0;
    // A board whose serial cannot be read is skipped; it does not fail the search.
    if (KD_STATUS s = kdu::GetSerialNumber(index, units, &length); s != KD_OK) {
      log::Line("[Error] シリアル番号を取得できません (Error Code = 0x%08X)", s);
      continue;
    }
    // The comparison is exact, unit by unit, so a serial that differs only in case does not match.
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
    // The search stops here and no later member is tried.
    if (!entry) return KD_INSUFFICIENT_RESOURCES;
    channel.Keep();  // the entry owns it now
    kdu::SetTimeouts(index, kSearchTimeoutMs, kSearchTimeoutMs);
    std::uint16_t mode = 0;
    if (KD_STATUS s = protocol::GetOperationMode(*entry, &mode); s != KD_OK) {
      log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", s);
      CloseEntry(*entry);
      continue;
    }
    bool accepted = false;
    // For example, userBoot 0 with a board in user boot mode leaves accepted false, so the entry
    // is closed and the next member is tried. An unknown mode is rejected whatever userBoot is.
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
    // The default timeouts are restored before the handle goes out, so normal transfers do not run
    // under the short search timeout.
    kdu::SetTimeouts(index, kDefaultTransferTimeoutMs, kDefaultTransferTimeoutMs);
    *pHandle = entry;
    return KD_OK;
  }
  // Reached when no member was accepted, including when the interface count is 0.
  log::Trace(kSerialTag, "デバイスが見つかりません\r\n");
  record.Finish();
  return KD_DEVICE_NOT_FOUND;
}

// A null productType matches any type and a deviceNumber of 0 matches any number. Only normal or
// flash mode boards are accepted. Unlike the serial search, a failed mode query ends the whole
// search with that status.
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
    // The flags are 0, so an entry opened here never carries a user-boot flag.
    DeviceEntry* entry = Register(index, 0, kProductTag, "[Error] デバイステーブルにハンドルを登録できません\r\n");
    if (!entry) return KD_INSUFFICIENT_RESOURCES;
    channel.Keep();
    kdu::SetTimeouts(index, kSearchTimeoutMs, kSearchTimeoutMs);
    std::array<std::uint8_t, kProductInfoSize> info{};
    // The product info is read before the mode is checked, so a board must answer this read even
    // when it will then be rejected for its mode.
    if (KD_STATUS s = device::DFlashSysRead(*entry, kProductInfoBlock, kProductInfoBlocks, info.data()); s != KD_OK) {
      log::Line("[Error] 製品情報を取得できません (Error Code = 0x%08X)", s);
      CloseEntry(*entry);
      continue;
    }
    if (productType) {
      // productType must point to at least 16 bytes; they are compared byte for byte with
      // info[16..31].
      if (std::memcmp(productType, &info[kProductTypeOffset], 16) != 0) {
        log::Line("製品タイプが一致しません");
        CloseEntry(*entry);
        continue;
      }
      log::Line("製品タイプが一致しました");
    }
    // The bytes are read big-endian; for example, 00 00 01 02 at offset 32 gives 258.
    const std::uint32_t number = platform::LoadBe32(&info[kDeviceNumberOffset]);
    log::Line("  装置番号：%u", number);
    if (deviceNumber != 0) {
      if (number != deviceNumber) {
        log::Line("装置番号が一致しません");
        CloseEntry(*entry);
        continue;
      }
      log::Line("装置番号が一致しました");
    }
    std::uint16_t mode = 0;
    // The entry is closed and its status is returned directly, so no further boards are tried.
    if (KD_STATUS s = protocol::GetOperationMode(*entry, &mode); s != KD_OK) {
      log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", s);
      CloseEntry(*entry);
      return s;
    }
    if (mode == KD_MODE_NORMAL || mode == KD_MODE_FLASH) {
      log::Line(mode == KD_MODE_NORMAL ? "USBデバイスをオープンしました"
                                       : "フラッシュモードのUSBデバイスをオープンしました");
      kdu::SetTimeouts(index, kDefaultTransferTimeoutMs, kDefaultTransferTimeoutMs);
      *pHandle = entry;
      return KD_OK;
    }
    // A board in user boot mode or an unknown mode is closed, and the loop goes on to the next
    // member.
    log::Line(mode == KD_MODE_USER_BOOT ? "デバイスはユーザブートモードです"
                                        : "デバイスの動作モードが不明です");
    CloseEntry(*entry);
  }
  log::Trace(kProductTag, "デバイスが見つかりません\r\n");
  record.Finish();
  return KD_DEVICE_NOT_FOUND;
}

// Builds the speed and power bits from the device parameters and the configuration descriptor.
// Because entry->usbStatus is written only at the end, any failed read leaves its earlier value in
// place.
KD_STATUS UsbSetStatus(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, kStatusTag);
  if (!entry) return KD_INVALID_HANDLE;
  // For a USB entry the main channel's native id is the KDU index; an index with no KDU slot is
  // reported as an invalid handle.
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
  // Only the value 1 counts as high speed; any other value is logged as full speed.
  if (parameters[usb::kParameterHighSpeed] == 1) {
    log::Line("ハイスピード接続です");
    bits |= kStatusHighSpeed;
  } else {
    log::Line("フルスピード接続です");
  }
  std::array<std::uint8_t, usb::kConfigDescriptorMax> config{};
  std::uint32_t length = 0;
  // length is filled in but not used; the attributes and power are always read from fixed offsets
  // 7 and 8.
  if (KD_STATUS s = kdu::GetConfigDescriptor(index, config.data(), &length); s != KD_OK) {
    log::Line("[Error] デバイスの構成情報を取得できません (Error Code = 0x%08X)", s);
    return s;
  }
  // Offsets 7 and 8 of a standard configuration descriptor hold bmAttributes and bMaxPower, in 2
  // mA units; for example, a value of 50 is logged as 100 mA.
  const std::uint8_t attributes = config[7];
  log::Line("デバイスの最大消費電流は %u mA です", config[8] * 2u);
  // Example: attributes 0xA0 on a high-speed board give bits 0x01 | 0x02 | 0x08 = 0x0B; attributes
  // 0x40 on a full-speed board give 0.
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
  entry->usbStatus = bits;
  return KD_OK;
}

}  // namespace kdrx
