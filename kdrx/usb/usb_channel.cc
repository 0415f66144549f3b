/*
 * Implements the USB channel by forwarding each operation to the kdu functions on the slot index
 * it was built with. Sends, receives, queue checks, purges and time-outs all go through that one
 * index, and the time-outs are read back from the KduSlot, so they match what KDU_SetTimeouts set
 * on the same index. OpenSubChannel takes the main slot's device path, opens a second slot on it,
 * starts its reception and wraps it in a new UsbChannel that owns that index.
 */
#include "usb/usb_channel.h"

#include "core/user_log.h"
#include "usb/kdu.h"
#include "usb/kdu_slots.h"

namespace kdrx::usb {
namespace {

// The sub channel of a USB device uses the pipes next to the main channel's.
constexpr std::uint32_t kSubPipeA = 1;
constexpr std::uint32_t kSubPipeB = 3;
// A channel's device path: at most 255 characters and the terminator.
constexpr std::uint32_t kDevicePathUnits = 256;

}  // namespace

KD_STATUS UsbChannel::Send(const void* data, std::uint32_t size, std::uint32_t* pSent) {
  // The index is checked before pSent, so an out-of-range index reports KD_INVALID_HANDLE even
  // when pSent is null.
  if (!IsKduIndex(index_)) return KD_INVALID_HANDLE;
  if (!pSent) return KD_INVALID_PARAMETER;
  return kdu::Write(index_, data, size, pSent);
}

KD_STATUS UsbChannel::Receive(void* buffer, std::uint32_t size, std::uint32_t* pReceived) {
  std::uint32_t read = 0;
  KD_STATUS status = kdu::Read(index_, buffer, size, &read);
  // The count read is passed back even when the read failed.
  if (pReceived) *pReceived = read;
  if (status != KD_OK) {
    log::Trace("[KD_RX_LIB]KD_RX_Receive", "[Error] KDU_Read() = 0x%08X\r\n", status);
    return status;
  }
  // For size 5 the five data bytes are read first, then one more byte goes into padding and is
  // dropped; *pReceived stays 5, and the status of the pad read is what is returned.
  if (size % 2 != 0) {
    std::uint8_t padding;
    std::uint32_t dropped = 0;
    status = kdu::Read(index_, &padding, 1, &dropped);
  }
  return status;
}

KD_STATUS UsbChannel::ReceiveCancellable(void* buffer, std::uint32_t size, std::uint32_t least,
                                         std::uint32_t* pReceived, std::uint32_t timeoutMs, int cancelFd, bool) {
  // The waitFirst flag is not used here; least is passed last to ReadEvent.
  return ReadEvent(index_, buffer, size, pReceived, timeoutMs, cancelFd, least);
}

KD_STATUS UsbChannel::QueueStatus(std::uint32_t* pCount) {
  *pCount = 0;
  // pCount is zeroed before the check, so an invalid index still leaves 0 there; pCount must not
  // be null.
  if (!IsKduIndex(index_)) return KD_INVALID_HANDLE;
  return kdu::GetQueueStatus(index_, pCount);
}

KD_STATUS UsbChannel::Purge(std::uint32_t flags) { return kdu::Purge(index_, flags); }

KD_STATUS UsbChannel::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
  if (!IsKduIndex(index_)) return KD_INVALID_HANDLE;
  return kdu::SetTimeouts(index_, readMs, writeMs);
}

std::uint32_t UsbChannel::ReadTimeout() const {
  const KduSlot* slot = KduSlotOf(index_);
  // Returns 0 when the index has no open slot.
  return slot ? slot->readTimeout : 0;
}

std::uint32_t UsbChannel::WriteTimeout() const {
  const KduSlot* slot = KduSlotOf(index_);
  return slot ? slot->writeTimeout : 0;
}

KD_STATUS UsbChannel::Close() { return kdu::Close(index_); }

KD_STATUS UsbChannel::OpenSubChannel(std::unique_ptr<::kdrx::Channel>* pSub, const char*) {
  char16_t path[kDevicePathUnits] = {};
  std::uint32_t length = 0;
  // A path that comes back empty counts as a failure too.
  if (!IsKduIndex(index_) ||
      kdu::GetDevicePathW(index_, path, kDevicePathUnits, &length, nullptr, nullptr, nullptr) != KD_OK ||
      path[0] == 0) {
    log::Line("[Error] デバイスパスを取得できません (Error Code = 0x%08X)", KD_INVALID_HANDLE);
    return KD_INVALID_HANDLE;
  }
  std::uint32_t index = 0;
  if (KD_STATUS status = kdu::OpenByDevicePathW(path, &index, kSubPipeA, kSubPipeB); status != KD_OK) {
    log::Line("[Error] サブチャンネルをオープンできません (Error Code = 0x%08X)", status);
    return status;
  }
  // A null parameter list starts reception on the new slot; if that fails, the slot is closed so
  // that it is not left in use.
  if (KD_STATUS status = kdu::SetRxParam(index, nullptr); status != KD_OK) {
    log::Line("[Error] 受信を開始できません (Error Code = 0x%08X)", status);
    kdu::Close(index);
    return status;
  }
  *pSub = std::make_unique<UsbChannel>(index);
  return KD_OK;
}

}  // namespace kdrx::usb
