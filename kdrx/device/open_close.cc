// Opening devices by address or product information (USB first, then the
// LAN, as the caller's flags allow) and closing them.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "device/data_flash.h"
#include "device/events.h"
#include "core/library.h"
#include "device/open_close.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "services/authentication.h"
#include "lan/lan_channel.h"
#include "lan/socket_transport.h"
#include "netsvc/dhcp_client.h"
#include "device/flash_open.h"
#include "netsvc/discovery.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "protocol/commands.h"
#include "usb/kdu.h"

namespace kdrx {
namespace {

// The trace tags of the two LAN list walks; each is used only for the line written when a walk
// ends without an open board.
constexpr char kOpenByAddrTag[] = "[KD_RX_LIB]KD_LAN_OpenByAddr";
constexpr char kOpenByPiTag[] = "[KD_RX_LIB]KD_LAN_OpenByPI";
// ShortConnectTimeout puts this into the library's connectTimeout for the length of a list walk; a
// direct open by a given address keeps the configured value.
constexpr std::uint32_t kListConnectTimeoutMs = 500;
// A longer address text is cut to its first 255 bytes before it is logged and connected to; for
// example, a 300-byte text is tried as its first 255 bytes.
constexpr std::size_t kMaxAddressBytes = 255;

// The result of one board's open: tableFull is set only when the device table had no room for the
// handle, and the list walks then return at once instead of trying the next entry.
struct OpenOutcome {
  KD_STATUS status;
  bool tableFull = false;  // ends a list walk
};

// Connect, authenticate, register and check the mode of one LAN board.
OpenOutcome OpenLanBoard(KD_HANDLE* pHandle, const std::string& address) {
  // Filled by lan::Open; until RegisterHandle succeeds, this function alone closes it on failure.
  int socket = 0;
  if (KD_STATUS status = lan::Open(&socket, address); status != KD_OK) return {status};
  if (KD_STATUS status = lan::AuthServer(socket); status != KD_OK) {
    if (status == KD_AUTH_REJECTED) {
      log::Line("[Error] 認証が拒否されました");
    } else {
      log::Line("[Error] 認証できません (Error Code = 0x%08X)", status);
    }
    lan::Close(socket);
    return {status};
  }
  log::Line("認証されました");
  // From here the entry owns the socket through its LanChannel, so later failures close it with
  // CloseEntry and not with lan::Close.
  DeviceEntry* entry = RegisterHandle(std::make_unique<lan::LanChannel>(socket), KD_IF_LAN);
  if (!entry) {
    log::Line("[Error] デバイステーブルにハンドルを登録できません");
    lan::Close(socket);
    // With no free entry, the board is left connected to nobody and the walk is told to stop.
    return {KD_INSUFFICIENT_RESOURCES, true};
  }
  std::uint16_t mode = 0;
  if (KD_STATUS status = protocol::GetOperationMode(*entry, &mode); status != KD_OK) {
    log::Line("[Error] デバイスの動作モードを取得できません (Error Code = 0x%08X)", status);
    CloseEntry(*entry);
    return {status};
  }
  // Only normal and flash modes hand out the handle; user boot and unknown modes close the entry
  // again, and *pHandle is written on success only, which is what the callers test.
  if (mode == KD_MODE_NORMAL || mode == KD_MODE_FLASH) {
    log::Line(mode == KD_MODE_NORMAL ? "LANデバイスをオープンしました"
                                     : "フラッシュモードのLANデバイスをオープンしました");
    *pHandle = entry;
    return {KD_OK};
  }
  log::Line(mode == KD_MODE_USER_BOOT ? "デバイスはユーザブートモードです"
                                      : "デバイスの動作モードが不明です");
  CloseEntry(*entry);
  return {KD_OTHER_ERROR};
}

// The list walks connect with a short time-out; the configured one comes
// back on every way out.
class ShortConnectTimeout {
 public:
  // exchange stores the short time-out and returns the previous one in one step. The destructor
  // puts it back on every return from the walk, and copying is deleted so that it is put back
  // exactly once.
  ShortConnectTimeout() : saved_(TheLibrary().connectTimeout.exchange(kListConnectTimeoutMs)) {}
  ~ShortConnectTimeout() { TheLibrary().connectTimeout = saved_; }
  ShortConnectTimeout(const ShortConnectTimeout&) = delete;
  ShortConnectTimeout& operator=(const ShortConnectTimeout&) = delete;

 private:
  std::uint32_t saved_;
};

// A null text gives an empty string, which the callers take as "any device".
std::string ToUtf8(const char16_t* text) {
  return text ? platform::Utf16ToUtf8({text, platform::Length(text)}) : std::string();
}

KD_STATUS OpenLanByAddress(KD_HANDLE* pHandle, const char16_t* address) {
  std::string text = ToUtf8(address);
  // An address that was given is tried alone, with the configured time-out and without the list.
  if (!text.empty()) {
    if (text.size() > kMaxAddressBytes) text.resize(kMaxAddressBytes);
    log::Line("接続先：%s", text.c_str());
    return OpenLanBoard(pHandle, text).status;
  }
  log::Line("LANデバイスアクセスリストから接続先を検索します");
  ShortConnectTimeout shortTimeout;
  // The walk runs over its own copy of the library's list.
  const LanDeviceList list = TheLibrary().lanDevices;
  // The walk ends at the first entry that is not valid, so only valid entries before it are tried.
  for (std::size_t i = 0; i < list.size() && list[i].valid; ++i) {
    // strnlen bounds the text to the field, so an address that fills the field without a
    // terminator still ends there.
    const std::string entryAddress(list[i].address, strnlen(list[i].address, sizeof list[i].address));
    log::Line("*** LANデバイス[%u] ***", static_cast<unsigned>(i + 1));
    log::Line("  接続先：%s", entryAddress.c_str());
    OpenOutcome outcome = OpenLanBoard(pHandle, entryAddress);
    // A failing board moves the walk on to the next entry. Only success or a full table returns
    // early. When no entry opens, the last board's status is dropped and KD_DEVICE_NOT_FOUND is
    // returned.
    if (outcome.status == KD_OK || outcome.tableFull) return outcome.status;
  }
  log::Trace(kOpenByAddrTag, "[Error] LANデバイスアクセスリストは空です\r\n");
  return KD_DEVICE_NOT_FOUND;
}

// A null productType matches every type and a deviceNumber of 0 matches every number. For example,
// deviceNumber 3 skips an entry numbered 2 without connecting to it, and only boards that pass
// both filters are opened.
KD_STATUS OpenLanByProductInfo(KD_HANDLE* pHandle, const std::uint8_t* productType, std::uint32_t deviceNumber) {
  ShortConnectTimeout shortTimeout;
  const LanDeviceList list = TheLibrary().lanDevices;
  for (std::size_t i = 0; i < list.size() && list[i].valid; ++i) {
    const LanDeviceListEntry& device = list[i];
    log::Line("*** LANデバイス[%u] ***", static_cast<unsigned>(i));
    if (productType) {
      // The comparison covers the entry's whole productType field, so the caller's bytes must be
      // at least that long.
      if (std::memcmp(productType, device.productType.data(), device.productType.size()) != 0) {
        log::Line("製品タイプが一致しません");
        continue;
      }
      log::Line("製品タイプが一致しました");
    }
    if (deviceNumber != 0) {
      log::Line("  装置番号：%u", device.deviceNumber);
      if (device.deviceNumber != deviceNumber) {
        log::Line("装置番号が一致しません");
        continue;
      }
      log::Line("装置番号が一致しました");
    }
    const std::string address(device.address, strnlen(device.address, sizeof device.address));
    log::Line("  接続先：%s", address.c_str());
    OpenOutcome outcome = OpenLanBoard(pHandle, address);
    if (outcome.status == KD_OK || outcome.tableFull) return outcome.status;
  }
  log::Trace(kOpenByPiTag, "[Error] LANデバイスアクセスリストは空です\r\n");
  return KD_DEVICE_NOT_FOUND;
}

// After a user-boot open the board is put into programming: on failure it
// is closed again and the status of the start is the open's.
KD_STATUS StartFlash(KD_HANDLE* pHandle) {
  // Runs only after an open has succeeded, so *pHandle is set.
  KD_STATUS status = device::FlashStart(EntryOf(*pHandle));
  if (status == KD_OK) {
    log::Line("デバイスを初期化しました");
    return KD_OK;
  }
  log::Line("[Error] デバイスを初期化できません (Error Code = 0x%08X)", status);
  log::Line("クローズします");
  log::BlankLine();
  // The handle is cleared so that Finished reports this failure with the status of FlashStart.
  CloseEntry(EntryOf(*pHandle));
  *pHandle = nullptr;
  return status;
}

// The end of an open: a failure leaves the thread's last error in errno,
// where an application looks for it (EACCES: a USB board it may not open).
KD_STATUS Finished(KD_HANDLE* pHandle, KD_STATUS status) {
  // Success is judged by the handle and not by the status passed in, so a board left open gives
  // KD_OK.
  if (*pHandle) return KD_OK;
  errno = platform::LastError();
  return status;
}

void RefreshListIfAsked(std::uint32_t flags) {
  // The list is refreshed only on request; a refresh that fails is logged, and the open goes on
  // with the list as it was.
  if ((flags & KD_UPDATE_LIST) == 0) return;
  if (netsvc::UpdateLanDeviceList() != KD_OK) log::Line("[Error] LANデバイスアクセスリストが更新できません");
}

}  // namespace

void CloseAllEntries() {
  Library& library = TheLibrary();
  {
    // The lock is held over the whole walk, and CloseEntry takes library.lock again for each
    // entry, so that lock must allow its holder to take it again.
    std::lock_guard lock(library.lock);
    for (std::size_t i = 0; i < library.devices.size(); ++i) {
      if (library.devices[i].InUse()) CloseEntry(library.devices[i]);
    }
  }
  // Written after the lock has been let go.
  log::Line("すべてのデバイスをクローズしました");
  log::BlankLine();
}

void Unload() {
  // Entries are closed before the USB side is unloaded, and the library's state is dropped last.
  if (!Loaded()) return;
  CloseAllEntries();
  kdu::Unload();
  DropState();
}

// The order matters: the receive thread is ended before the channels it reads from are closed, the
// sub channel is closed before the main one, and the lease is released before ClearEntry wipes the
// entry.
KD_STATUS CloseEntry(DeviceEntry& entry) {
  std::lock_guard lock(TheLibrary().lock);
  EndReceiveThreadForClose(entry);
  log::Line("%sデバイスをクローズします", entry.mainChannel->LogName());
  if (entry.subChannel) entry.subChannel->Close();
  entry.subChannel.reset();
  // The result is the main channel's close; the sub channel's status is not kept.
  const KD_STATUS status = entry.mainChannel->Close();
  if (entry.dhcpLease) {
    netsvc::ReleaseDhcpAddress(*entry.dhcpLease);
    entry.dhcpLease.reset();
  }
  ClearEntry(entry);
  return status;
}

KD_STATUS device::OpenByAddress(KD_HANDLE* pHandle, const char16_t* id, std::uint32_t flags) {
  const std::string idText = ToUtf8(id);
  log::BlankLine();
  log::Line("デバイスをオープンします");
  log::Line("オープン対象デバイスID：%s", idText.empty() ? "Arbitrary" : idText.c_str());
  *pHandle = nullptr;
  // One hold of the library lock covers both the USB attempt and the LAN attempt.
  std::lock_guard lock(TheLibrary().lock);
  KD_STATUS status = KD_DEVICE_NOT_FOUND;
  const bool userBoot = (flags & KD_USER_BOOT) != 0;

  if (flags & KD_IF_USB) {
    log::Line("USBデバイスをオープンします");
    status = UsbOpenBySerial(pHandle, id, flags & KD_USER_BOOT);
    if (status != KD_OK) {
      log::Line("[Error] USBデバイスをオープンできません (Error Code = 0x%08X)", status);
      log::BlankLine();
    } else if (userBoot) {
      status = StartFlash(pHandle);
    } else {
      UsbSetStatus(*pHandle);
    }
    // An open USB board ends the call, and the LAN is not tried. When the USB attempt fails, a LAN
    // attempt replaces its status; for example, with both flags set and both failing, the LAN
    // status is returned.
    if (*pHandle) return KD_OK;
  }
  if (flags & KD_IF_LAN) {
    log::Line("LANデバイスをオープンします");
    // In user boot, a LAN board is opened through netsvc::OpenFlash; the access list is neither
    // refreshed nor walked.
    if (userBoot) {
      status = netsvc::OpenFlash(pHandle, id);
      if (status != KD_OK) {
        log::Line("[Error] LANデバイスをオープンできません");
        log::BlankLine();
      } else {
        status = StartFlash(pHandle);
      }
    } else {
      RefreshListIfAsked(flags);
      status = OpenLanByAddress(pHandle, id);
      if (status != KD_OK) {
        log::Line("[Error] LANデバイスをオープンできません");
        log::BlankLine();
      }
    }
  }
  return Finished(pHandle, status);
}

KD_STATUS device::OpenByProductInfo(KD_HANDLE* pHandle, const char16_t* productType, std::uint32_t deviceNumber,
                                    std::uint32_t flags) {
  log::BlankLine();
  log::Line("デバイスをオープンします");
  *pHandle = nullptr;
  // Refused before the lock is taken or anything is opened.
  if (flags & KD_USER_BOOT) {
    log::Line("[Error] ユーザブートモードのデバイスはオープンできません");
    return KD_NOT_SUPPORTED;
  }
  std::optional<platform::UuidBytes> type;
  // A null or empty text means any type; any other text must parse as a UUID, or the call fails
  // with KD_INVALID_ARGS.
  if (productType && *productType) {
    type = platform::ParseUuid({productType, platform::Length(productType)});
    if (!type) {
      log::Line("[Error] 指定された文字列をUUID型に変換できません");
      return KD_INVALID_ARGS;
    }
  }
  log::Line("オープン対象デバイス");
  log::Line(type ? "  製品タイプ：Designated" : "  製品タイプ：Arbitrary");
  if (deviceNumber != 0) {
    log::Line("  装置番号：%u", deviceNumber);
  } else {
    log::Line("  装置番号：Arbitrary");
  }
  log::BlankLine();

  std::lock_guard lock(TheLibrary().lock);
  KD_STATUS status = KD_DEVICE_NOT_FOUND;
  // A null pointer is passed on as "any type" to both the USB and the LAN search.
  const std::uint8_t* typeBytes = type ? type->data() : nullptr;
  if (flags & KD_IF_USB) {
    log::Line("USBデバイスをオープンします");
    status = UsbOpenByProductInfo(pHandle, typeBytes, deviceNumber);
    if (status != KD_OK) {
      log::Line("[Error] USBデバイスをオープンできません");
      log::BlankLine();
    } else {
      UsbSetStatus(*pHandle);
    }
    // As in OpenByAddress, an open USB board ends the call, and a USB failure is replaced by the
    // LAN result when the LAN is tried.
    if (*pHandle) return KD_OK;
  }
  if (flags & KD_IF_LAN) {
    log::Line("LANデバイスをオープンします");
    RefreshListIfAsked(flags);
    status = OpenLanByProductInfo(pHandle, typeBytes, deviceNumber);
    if (status != KD_OK) {
      log::Line("[Error] LANデバイスをオープンできません");
      log::BlankLine();
    }
  }
  return Finished(pHandle, status);
}

}  // namespace kdrx
