// A board whose whole answer is known in advance: a Channel held in memory,
// for targets that drive the protocol without a socket or a driver.
//
// What is sent is kept (sent()); what is received is served from the
// answer given at construction, and once that runs out the channel acts
// like a peer that has closed: a read ends at once with what there was and
// KD_TIMEOUT, as both transports report a short read. Nothing waits, so
// time-outs and cancel descriptors are kept or ignored but never slow.
//
// As LAN or USB board, the channel carries that transport's quirks as the
// real channels do: the first packet size and the word exchange are
// reported, a USB read of an odd count also reads and drops the board's pad
// byte, and a USB answer read takes exactly the header (a LAN one takes as
// much as has come).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/device_table.h"

namespace fuzz_support {

class MemoryChannel : public kdrx::Channel {
 public:
  enum class Transport { kLan, kUsb };

  MemoryChannel(Transport transport, std::vector<std::uint8_t> answer)
      : usb_(transport == Transport::kUsb), answer_(std::move(answer)) {}

  // The first `bytes` of the answer become those of the first request sent
  // (where both are that long), so that an answer gets past a check that
  // compares it with the request.
  void EchoRequestStart(std::size_t bytes) { echo_ = bytes; }

  const std::vector<std::uint8_t>& sent() const { return sent_; }
  // The size of each Send, in order.
  const std::vector<std::uint32_t>& sends() const { return sends_; }
  // Answer bytes not read (nor purged) yet.
  std::size_t left() const { return answer_.size() - next_; }
  bool closed() const { return closed_; }

  std::uint32_t InterfaceFlag() const override { return usb_ ? KD_IF_USB : KD_IF_LAN; }
  const char* LogName() const override { return usb_ ? "USB" : "LAN"; }
  std::uint32_t NativeId() const override { return 0; }

  KD_STATUS Send(const void* data, std::uint32_t size, std::uint32_t* pSent) override {
    if (pSent) *pSent = 0;
    if (!data) return usb_ ? KD_INVALID_PARAMETER : KD_INVALID_ARGS;
    if (usb_ && !pSent) return KD_INVALID_PARAMETER;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    sent_.insert(sent_.end(), bytes, bytes + size);
    sends_.push_back(size);
    if (pSent) *pSent = size;
    return KD_OK;
  }

  KD_STATUS Receive(void* buffer, std::uint32_t size, std::uint32_t* pReceived) override {
    if (!usb_) return Take(buffer, size, size, pReceived);
    if (!pReceived || !buffer) {
      if (pReceived) *pReceived = 0;
      return KD_INVALID_PARAMETER;
    }
    const KD_STATUS status = Take(buffer, size, size, pReceived);
    if (status != KD_OK || size % 2 == 0) return status;
    std::uint8_t pad;
    std::uint32_t dropped = 0;
    return Take(&pad, 1, 1, &dropped);  // a missing pad byte times out like any read
  }

  KD_STATUS ReceiveAnswer(void* buffer, std::uint32_t least, std::uint32_t size, std::uint32_t* pReceived) override {
    if (usb_) return Receive(buffer, least, pReceived);
    return Take(buffer, least, size, pReceived);
  }

  KD_STATUS ReceiveCancellable(void* buffer, std::uint32_t size, std::uint32_t least, std::uint32_t* pReceived,
                               std::uint32_t, int, bool) override {
    return Take(buffer, least == 0 ? size : least, size, pReceived);
  }

  KD_STATUS QueueStatus(std::uint32_t* pCount) override {
    *pCount = static_cast<std::uint32_t>(left());
    return KD_OK;
  }

  KD_STATUS Purge(std::uint32_t flags) override {
    if (flags & KD_PURGE_RX) next_ = answer_.size();
    return KD_OK;
  }

  KD_STATUS SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override {
    if (usb_) {  // the driver keeps its own where 0 is given
      if (readMs) readTimeout_ = readMs;
      if (writeMs) writeTimeout_ = writeMs;
    } else {
      readTimeout_ = std::min(readMs, kLongestTimeout);
      writeTimeout_ = std::min(writeMs, kLongestTimeout);
    }
    return KD_OK;
  }
  std::uint32_t ReadTimeout() const override { return readTimeout_; }
  std::uint32_t WriteTimeout() const override { return writeTimeout_; }

  KD_STATUS Close() override {
    closed_ = true;
    return KD_OK;
  }

  // A board in memory has no second channel.
  KD_STATUS OpenSubChannel(std::unique_ptr<kdrx::Channel>*, const char*) override { return KD_DEVICE_NOT_FOUND; }

  std::uint32_t FirstPacketSize() const override { return usb_ ? 1024 : 1460; }
  bool ExchangesWords() const override { return usb_; }

 private:
  static constexpr std::uint32_t kLongestTimeout = 0xF0000000;

  // Serves at least `least` and at most `size` bytes of what is left; with
  // fewer than `least` left, all of it and KD_TIMEOUT.
  KD_STATUS Take(void* buffer, std::uint32_t least, std::uint32_t size, std::uint32_t* pReceived) {
    if (pReceived) *pReceived = 0;
    if (!buffer) return usb_ ? KD_INVALID_PARAMETER : KD_INVALID_ARGS;
    if (size == 0) return KD_OK;
    if (next_ == 0 && echo_ > 0 && answer_.size() >= echo_ && sent_.size() >= echo_) {
      std::memcpy(answer_.data(), sent_.data(), echo_);
    }
    echo_ = 0;  // only the first read of the answer is matched
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(size, left()));
    if (count > 0) std::memcpy(buffer, answer_.data() + next_, count);  // an empty answer's data() may be null
    next_ += count;
    if (pReceived) *pReceived = count;
    return count >= std::min(least, size) ? KD_OK : KD_TIMEOUT;
  }

  const bool usb_;
  std::vector<std::uint8_t> answer_;
  std::size_t next_ = 0;
  std::size_t echo_ = 0;
  std::vector<std::uint8_t> sent_;
  std::vector<std::uint32_t> sends_;
  std::uint32_t readTimeout_ = kdrx::kDefaultTransferTimeoutMs;
  std::uint32_t writeTimeout_ = kdrx::kDefaultTransferTimeoutMs;
  bool closed_ = false;
};

}  // namespace fuzz_support
