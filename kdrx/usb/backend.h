// The driver under the KDU channels: exactly the requests the library makes
// of the boards' USB driver, behind one small interface (as libusb's
// usbi_os_backend puts each platform behind one). The channel table
// (kdu.cc) and everything above it only talk to this interface; the
// backend is libusb (backends/libusb_backend.cc).
//
// A device of the "device interface class" is named by its interface path;
// a channel is that path plus two pipe digits: the bulk-OUT pipe it writes
// and the bulk-IN pipe it reads. Pipe digit n is the n-th endpoint of the
// device's interface 0.
//
// Error numbers are errno values: EINVAL for an invalid parameter, EBUSY for
// a receive wait already pending or a pipe already open, EACCES when the
// system refuses the device, anything else for a failed transfer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kdrx::usb {

struct RequestResult {
  int error = 0;            // 0: success
  std::uint32_t bytes = 0;  // bytes the request returned or moved
  bool ok() const { return error == 0; }
};

// A request that completes later (an overlapped operation). Destroying one
// that is still pending cancels it and waits until the driver has let go of
// its buffers.
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  // Waits up to timeoutMs; true once the request is complete.
  virtual bool Wait(std::uint32_t timeoutMs) = 0;
  // The outcome without waiting; nullopt while pending.
  virtual std::optional<RequestResult> Result() = 0;
};

inline constexpr std::size_t kDeviceDescriptorSize = 18;
inline constexpr std::size_t kConfigDescriptorMax = 265;
inline constexpr std::size_t kSerialNumberSize = 18;  // 8 UTF-16 characters and a 0
inline constexpr std::size_t kDeviceParameterSize = 64;
inline constexpr std::size_t kParameterHighSpeed = 24;  // byte 24: 1 at high speed
using ReceiveParameters = std::array<std::uint32_t, 4>;
inline constexpr std::uint32_t kPurgeReceived = 1;
inline constexpr std::uint32_t kPurgeToSend = 2;

class Channel {
 public:
  virtual ~Channel() = default;  // closes the channel

  // Bulk data: a read takes exactly buffer.size() received bytes (fewer when
  // aborted); a write sends all of data (fewer when aborted).
  virtual std::unique_ptr<PendingRequest> StartRead(std::span<std::uint8_t> buffer) = 0;
  virtual std::unique_ptr<PendingRequest> StartWrite(std::span<const std::uint8_t> data) = 0;
  // Ends the pending read / write, which then completes with what it has moved.
  virtual RequestResult AbortRead() = 0;
  virtual RequestResult AbortWrite() = 0;

  virtual RequestResult GetDeviceDescriptor(std::span<std::uint8_t, kDeviceDescriptorSize> out) = 0;
  // The configuration descriptor with what follows it, cut to out.size().
  virtual RequestResult GetConfigDescriptor(std::span<std::uint8_t> out) = 0;
  virtual RequestResult GetSerialNumber(std::span<std::uint8_t, kSerialNumberSize> out) = 0;
  virtual RequestResult GetDeviceParameters(std::span<std::uint8_t, kDeviceParameterSize> out) = 0;
  // One control transfer on the default pipe: `request` is the 8-byte setup
  // packet followed by the data to send; data received goes to `received`.
  virtual std::unique_ptr<PendingRequest> StartControlTransfer(std::span<const std::uint8_t> request,
                                                               std::span<std::uint8_t> received) = 0;
  virtual RequestResult ResetDevice() = 0;
  // Received bytes waiting in the channel's buffer.
  virtual RequestResult GetQueueStatus(std::uint32_t& count) = 0;
  // kPurgeReceived: drop received data; kPurgeToSend: drop data waiting to be sent.
  virtual RequestResult Purge(std::uint32_t which) = 0;
  virtual RequestResult SetReceiveParameters(const ReceiveParameters& parameters) = 0;
  // Completes when received data is waiting (result: the byte count). One at
  // a time: another one fails with EBUSY. `notifyFd`, when not -1, is an
  // eventfd signalled at completion.
  virtual std::unique_ptr<PendingRequest> StartWaitForData(int notifyFd) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The interface paths of the present devices of the class, in bus order;
  // nullopt when the enumeration cannot be started.
  virtual std::optional<std::vector<std::string>> Enumerate() = 0;
  // Opens a channel; null with `error` set when it cannot be opened. A
  // channel has its pipes to itself, as the driver's exclusive open gives
  // them: while a channel of the device is open, an open that names one of
  // its pipes fails with EBUSY (a second reader of an IN pipe would take
  // the answers meant for the first). Other pipes of the device stay free.
  virtual std::unique_ptr<Channel> Open(const std::string& path, unsigned outPipe, unsigned inPipe, int& error) = 0;
};

// The library's backend, made on first use; ShutDownBackend() (at unload)
// closes it after every channel is closed.
Backend& TheBackend();
void ShutDownBackend();
// Puts another backend in the library's place until ShutDownBackend(): for
// tests that need more devices than a umockdev test bed can serve to one
// process. Call it before the first USB request.
void UseBackend(std::unique_ptr<Backend> replacement);

}  // namespace kdrx::usb
