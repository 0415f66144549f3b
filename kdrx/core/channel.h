// A device's connection to its board, whatever carries it: the protocol,
// the device functions and the sub channel's threads talk to a Channel and
// never to a socket or a driver channel. LanChannel (lan/) and UsbChannel
// (usb/) implement it; a new transport adds one more and its open path.
//
// Every operation answers with the statuses and writes the log and trace
// lines its transport always has; the differences the protocol has to know
// of are told by the quirk functions at the end.
#pragma once

#include <cstdint>
#include <memory>

#include "kdrx/kdrx.h"

namespace kdrx {

class Channel {
 public:
  virtual ~Channel() = default;  // lets the channel go without closing it: Close() does
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // KD_IF_USB or KD_IF_LAN.
  virtual std::uint32_t InterfaceFlag() const = 0;
  // The transport as the user log names it ("USB", "LAN").
  virtual const char* LogName() const = 0;
  // What the application gets to see of the channel: the driver channel's
  // index (KD_RX_GetKDUHandle) or the socket (KD_RX_GetSocket).
  virtual std::uint32_t NativeId() const = 0;

  // Sends all `size` bytes within the write time-out; *pSent: how many
  // went out (KD_TIMEOUT with fewer).
  virtual KD_STATUS Send(const void* data, std::uint32_t size, std::uint32_t* pSent) = 0;
  // Receives exactly `size` bytes within the read time-out.
  virtual KD_STATUS Receive(void* buffer, std::uint32_t size, std::uint32_t* pReceived) = 0;
  // The answer to a request just sent: at least `least` bytes, and as
  // many more of the `size` the buffer holds as came with them. A channel
  // that cannot take more in the same read takes exactly `least`.
  virtual KD_STATUS ReceiveAnswer(void* buffer, std::uint32_t least, std::uint32_t size, std::uint32_t* pReceived) {
    (void)size;
    return Receive(buffer, least, pReceived);
  }
  // A read for a sub channel's thread: ends once `least` bytes have come
  // (0: all of `size`) with as much of `size` as is waiting, after
  // timeoutMs, or when cancelFd (an Event's descriptor, -1 for none) is set;
  // KD_TIMEOUT for the latter two. waitFirst: the last read found the
  // channel empty, so a look before the wait would be futile.
  virtual KD_STATUS ReceiveCancellable(void* buffer, std::uint32_t size, std::uint32_t least, std::uint32_t* pReceived,
                                       std::uint32_t timeoutMs, int cancelFd, bool waitFirst) = 0;
  // Received bytes waiting to be read.
  virtual KD_STATUS QueueStatus(std::uint32_t* pCount) = 0;
  // KD_PURGE_RX: drops what has been received; KD_PURGE_TX: what waits to go.
  virtual KD_STATUS Purge(std::uint32_t flags) = 0;
  virtual KD_STATUS SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) = 0;
  virtual std::uint32_t ReadTimeout() const = 0;
  virtual std::uint32_t WriteTimeout() const = 0;
  // Ends the connection; the object then only waits to be destroyed.
  virtual KD_STATUS Close() = 0;

  // Opens the board's second channel next to this one (the sub channel);
  // `tag` names the caller in trace lines.
  virtual KD_STATUS OpenSubChannel(std::unique_ptr<Channel>* pSub, const char* tag) = 0;

  // The quirks. The first packet of a command with data, header included:
  // one TCP segment on the LAN, one driver block on USB.
  virtual std::uint32_t FirstPacketSize() const = 0;
  // Whether word accesses (odd access widths) travel with the bytes of
  // every 16-bit word exchanged, as the USB interface delivers them.
  virtual bool ExchangesWords() const = 0;
};

}  // namespace kdrx
