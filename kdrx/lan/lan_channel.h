// A device's channel on the LAN: a connected TCP socket, with the transfer
// time-outs of the device (KD_RX_SetTimeouts).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/channel.h"
#include "core/device_table.h"

namespace kdrx::lan {

class LanChannel : public Channel {
 public:
  explicit LanChannel(int socket) : socket_(socket) {}

  std::uint32_t InterfaceFlag() const override { return KD_IF_LAN; }
  const char* LogName() const override { return "LAN"; }
  std::uint32_t NativeId() const override { return static_cast<std::uint32_t>(socket_); }
  int socket() const { return socket_; }

  KD_STATUS Send(const void* data, std::uint32_t size, std::uint32_t* pSent) override;
  KD_STATUS Receive(void* buffer, std::uint32_t size, std::uint32_t* pReceived) override;
  KD_STATUS ReceiveAnswer(void* buffer, std::uint32_t least, std::uint32_t size, std::uint32_t* pReceived) override;
  KD_STATUS ReceiveCancellable(void* buffer, std::uint32_t size, std::uint32_t least, std::uint32_t* pReceived,
                               std::uint32_t timeoutMs, int cancelFd, bool waitFirst) override;
  KD_STATUS QueueStatus(std::uint32_t* pCount) override;
  KD_STATUS Purge(std::uint32_t flags) override;
  // Each time-out is kept up to 0xF0000000 ms; 0 stands as 0.
  KD_STATUS SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
  std::uint32_t ReadTimeout() const override { return readTimeout_; }
  std::uint32_t WriteTimeout() const override { return writeTimeout_; }
  KD_STATUS Close() override;
  // A connection to the board's sub-channel port (the port next to this
  // connection's).
  KD_STATUS OpenSubChannel(std::unique_ptr<Channel>* pSub, const char* tag) override;

  std::uint32_t FirstPacketSize() const override { return kFirstPacket; }
  bool ExchangesWords() const override { return false; }

  static constexpr std::uint32_t kFirstPacket = 1460;

 private:
  const int socket_;
  std::atomic<std::uint32_t> readTimeout_{kDefaultTransferTimeoutMs};
  std::atomic<std::uint32_t> writeTimeout_{kDefaultTransferTimeoutMs};
};

}  // namespace kdrx::lan
