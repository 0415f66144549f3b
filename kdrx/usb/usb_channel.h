// A device's channel on USB: a driver channel (KDU slot) that the device
// owns. The slot keeps the transfer time-outs, so KDU_SetTimeouts on the
// index an application got from KD_RX_GetKDUHandle and KD_RX_SetTimeouts
// change the same ones.
#pragma once

#include <cstdint>

#include "core/channel.h"

namespace kdrx::usb {

class UsbChannel : public ::kdrx::Channel {
 public:
  explicit UsbChannel(std::uint32_t index) : index_(index) {}

  std::uint32_t InterfaceFlag() const override { return KD_IF_USB; }
  const char* LogName() const override { return "USB"; }
  std::uint32_t NativeId() const override { return index_; }

  KD_STATUS Send(const void* data, std::uint32_t size, std::uint32_t* pSent) override;
  // The board pads every block of odd length to an even length: the pad
  // byte is read and dropped.
  KD_STATUS Receive(void* buffer, std::uint32_t size, std::uint32_t* pReceived) override;
  KD_STATUS ReceiveCancellable(void* buffer, std::uint32_t size, std::uint32_t least, std::uint32_t* pReceived,
                               std::uint32_t timeoutMs, int cancelFd, bool waitFirst) override;
  KD_STATUS QueueStatus(std::uint32_t* pCount) override;
  KD_STATUS Purge(std::uint32_t flags) override;
  // A time-out of 0 leaves the slot's as it is.
  KD_STATUS SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
  std::uint32_t ReadTimeout() const override;
  std::uint32_t WriteTimeout() const override;
  KD_STATUS Close() override;
  // A second driver channel on the same device, on pipes 1 and 3.
  KD_STATUS OpenSubChannel(std::unique_ptr<::kdrx::Channel>* pSub, const char* tag) override;

  std::uint32_t FirstPacketSize() const override { return kFirstPacket; }
  bool ExchangesWords() const override { return true; }

  static constexpr std::uint32_t kFirstPacket = 1024;

 private:
  const std::uint32_t index_;
};

}  // namespace kdrx::usb
