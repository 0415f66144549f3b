/*
 * Puts the usb Backend on libusb. A LibusbBackend owns a libusb context and a thread that runs
 * libusb's event handling. It lists the devices whose vendor and product pair is in its list, and
 * it opens one OpenDevice per interface path with interface 0 claimed, shared by every channel on
 * that device. A LibusbChannel takes one bulk-OUT and one bulk-IN pipe of that device. Writes and
 * control transfers are single libusb transfers wrapped as PendingRequests. Reads and data waits
 * are served by a Receiver, which keeps bulk-IN transfers in flight into a byte queue. Callbacks
 * run on the event thread and hand results to waiters through a Completion, and destructors cancel
 * transfers and wait for them, so libusb never writes into freed buffers.
 */
#include "usb/backends/libusb_backend.h"

#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/byte_order.h"

namespace kdrx::usb {
namespace {

// Only interface 0 is claimed, and its first alternate setting supplies the endpoints that pipe
// digits index.
constexpr int kInterface = 0;
// With two bulk-IN transfers queued, the device still has one to fill while the other's callback
// is running.
constexpr unsigned kTransfersInFlight = 2;
// The control setup packet, which libusb expects at the front of a control transfer's buffer.
constexpr std::size_t kSetupSize = 8;
// Until the receive parameters are set: a full-speed board's values.
constexpr std::uint32_t kInitialBufferSize = 65536;
// Requested per transfer, but FillPipelineLocked rounds each request down to whole packets and to
// the room left in the buffer.
constexpr std::uint32_t kInitialTransferSize = 4096;

// libusb's error codes, translated in this one place.
int ErrnoOf(int libusbError) {
  // Any libusb code not listed becomes EIO.
  switch (libusbError) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
  }
}

// OnDone does not use ECANCELED for transfers; it treats a cancelled transfer as a success.
int ErrnoOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_TIMED_OUT: return ETIMEDOUT;
    case LIBUSB_TRANSFER_CANCELLED: return ECANCELED;
    case LIBUSB_TRANSFER_STALL: return EPIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return ENODEV;
    case LIBUSB_TRANSFER_OVERFLOW: return EOVERFLOW;
    default: return EIO;
  }
}

// Adds 1 to the eventfd's counter. An fd of -1 means nobody asked to be signalled, and a failed
// write is ignored.
void Notify(int fd) {
  if (fd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// The completion of one request: set once, waited for by the requester.
class Completion {
 public:
  explicit Completion(int notifyFd = -1) : notifyFd_(notifyFd) {}
  // Everything happens under the lock: the waiter may destroy the request
  // as soon as it sees the result.
  void Complete(RequestResult result) {
    std::lock_guard lock(mutex_);
    // The first result wins; a later Complete, such as an abort racing the transfer callback,
    // changes nothing.
    if (result_) return;
    result_ = result;
    changed_.notify_all();
    Notify(notifyFd_);
  }
  bool Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    // Returns true at once if the result is already set, even with a timeout of 0, and false when
    // the time runs out.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return result_.has_value(); });
  }
  // Used only on the cancel path, where the callback is certain to come.
  void WaitForever() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return result_.has_value(); });
  }
  std::optional<RequestResult> Result() {
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  int notifyFd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<RequestResult> result_;
};

// For requests answered when they start, such as a read served from the queue or a refused
// argument.
class CompletedRequest : public PendingRequest {
 public:
  explicit CompletedRequest(RequestResult result) : result_(result) {}
  bool Wait(std::uint32_t) override { return true; }
  std::optional<RequestResult> Result() override { return result_; }

 private:
  RequestResult result_;
};

std::unique_ptr<PendingRequest> Failed(int error) { return std::make_unique<CompletedRequest>(RequestResult{error, 0}); }

// A libusb transfer that owns itself until its callback has run; the
// destructor of a pending one cancels it and waits for the callback, so
// libusb never writes into a buffer that is gone.
class TransferRequest : public PendingRequest {
 public:
  // Zero isochronous packets, as bulk and control transfers need none.
  TransferRequest() : transfer_(libusb_alloc_transfer(0)) {}
  ~TransferRequest() override {
    CancelAndWait();
    libusb_free_transfer(transfer_);
  }
  // For destructors of subclasses that own the buffer: before it goes.
  void CancelAndWait() {
    // A transfer that was never submitted, or one whose submit failed and which is therefore
    // already complete, has no callback to wait for.
    if (submitted_ && !completion_.Result()) {
      libusb_cancel_transfer(transfer_);
      // The libusb event thread runs OnDone, which completes the request and ends this wait.
      completion_.WaitForever();
    }
  }
  libusb_transfer* transfer() { return transfer_; }
  bool Wait(std::uint32_t timeoutMs) override { return completion_.Wait(timeoutMs); }
  std::optional<RequestResult> Result() override { return completion_.Result(); }
  // Requests cancellation without waiting; the callback later completes the request with the bytes
  // moved so far.
  void Cancel() {
    if (submitted_ && !completion_.Result()) libusb_cancel_transfer(transfer_);
  }
  // Submits; false (and complete with the error) when libusb refuses.
  bool Submit() {
    // Set here rather than in the fill calls, which pass null for both.
    transfer_->user_data = this;
    transfer_->callback = &TransferRequest::OnDone;
    const int result = libusb_submit_transfer(transfer_);
    if (result != LIBUSB_SUCCESS) {
      completion_.Complete({ErrnoOf(result), 0});
      return false;
    }
    // Set only after a successful submit, so CancelAndWait never waits for a callback that will
    // not come.
    submitted_ = true;
    return true;
  }
  std::uint32_t dataOffset = 0;  // a control transfer's data follows its setup packet

 private:
  static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
    auto* self = static_cast<TransferRequest*>(transfer->user_data);
    // A cancelled transfer still reports the bytes it moved: an abort is a
    // partial success, not a failure.
    const int error = transfer->status == LIBUSB_TRANSFER_CANCELLED ? 0 : ErrnoOf(transfer->status);
    // actual_length is clamped at zero before it becomes an unsigned count.
    const auto bytes = static_cast<std::uint32_t>(std::max(transfer->actual_length, 0));
    self->completion_.Complete({error, bytes});
  }

  libusb_transfer* transfer_;
  bool submitted_ = false;
  Completion completion_;
};

struct Endpoint {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
  std::uint16_t maxPacketSize = 0;
  // The low two bits of bmAttributes give the transfer type.
  bool IsBulk() const { return (attributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK; }
  // Bit 7 of the endpoint address marks the IN direction.
  bool IsIn() const { return (address & 0x80) != 0; }
};

// One opened device with interface 0 claimed, shared by its channels.
struct OpenDevice {
  // Null when libusb_open or the claim failed, and then the destructor does nothing.
  libusb_device_handle* handle = nullptr;
  libusb_device_descriptor descriptor{};
  std::vector<Endpoint> endpoints;
  bool highSpeed = false;
  // The pipes that open channels hold.
  std::mutex pipesMutex;
  // Indexed by pipe digit, so one entry per endpoint of interface 0.
  std::vector<bool> pipesInUse;

  // Takes both pipes for a channel; false when a channel holds either.
  bool TakePipes(unsigned outPipe, unsigned inPipe) {
    std::lock_guard lock(pipesMutex);
    // Grown lazily to the endpoint count; Open has already range-checked both pipes, so at() does
    // not throw here.
    if (pipesInUse.size() < endpoints.size()) pipesInUse.resize(endpoints.size());
    if (pipesInUse.at(outPipe) || pipesInUse.at(inPipe)) return false;
    // Both pipes are marked together, so a channel owns the whole pair or nothing.
    pipesInUse[outPipe] = pipesInUse[inPipe] = true;
    return true;
  }
  void GiveBackPipes(unsigned outPipe, unsigned inPipe) {
    std::lock_guard lock(pipesMutex);
    pipesInUse.at(outPipe) = pipesInUse.at(inPipe) = false;
  }
  // Runs when the last channel drops its shared_ptr; the backend keeps only a weak_ptr.
  ~OpenDevice() {
    if (!handle) return;
    libusb_release_interface(handle, kInterface);
    libusb_close(handle);
  }
};

class Receiver;

// Registered as the Receiver's pendingRead_. The destructor unregisters it under the Receiver's
// mutex, so the Receiver never completes a freed request.
class ReadRequest : public PendingRequest {
 public:
  ReadRequest(Receiver& receiver, std::span<std::uint8_t> buffer) : receiver_(receiver), buffer_(buffer) {}
  ~ReadRequest() override;
  bool Wait(std::uint32_t timeoutMs) override { return completion.Wait(timeoutMs); }
  std::optional<RequestResult> Result() override { return completion.Result(); }
  std::span<std::uint8_t> buffer() const { return buffer_; }
  // Public so that the Receiver can complete it under its own mutex.
  Completion completion;

 private:
  Receiver& receiver_;
  std::span<std::uint8_t> buffer_;
};

// The single outstanding data wait. The destructor unregisters it the same way as ReadRequest.
class DataWaitRequest : public PendingRequest {
 public:
  DataWaitRequest(Receiver& receiver, int notifyFd) : completion(notifyFd), receiver_(receiver) {}
  ~DataWaitRequest() override;
  bool Wait(std::uint32_t timeoutMs) override { return completion.Wait(timeoutMs); }
  std::optional<RequestResult> Result() override { return completion.Result(); }
  Completion completion;

 private:
  Receiver& receiver_;
};

// The reader of one channel: bulk-IN transfers kept in flight into a buffer
// of `capacity` bytes, from which reads and waits are served.
class Receiver {
 public:
  // Transfers start at once, so data is queued before the first read arrives.
  Receiver(libusb_device_handle* handle, const Endpoint& endpoint) : handle_(handle), endpoint_(endpoint) {
    std::lock_guard lock(mutex_);
    FillPipelineLocked();
  }
  ~Receiver() {
    std::unique_lock lock(mutex_);
    // closing_ stops FillPipelineLocked from submitting more transfers while the cancelled ones
    // finish.
    closing_ = true;
    for (InTransfer* transfer : inFlight_) libusb_cancel_transfer(transfer->transfer);
    // OnTransfer removes each finished transfer and signals idle_ when none are left; only then
    // may the handle and endpoint go.
    idle_.wait(lock, [&] { return inFlight_.empty(); });
  }

  std::unique_ptr<PendingRequest> StartRead(std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    // Served straight from the queue, even after an error. For example, with 10 bytes queued, an
    // 8-byte read completes with 8 and leaves 2.
    if (received_.size() >= buffer.size()) {
      TakeLocked(buffer, buffer.size());
      return std::make_unique<CompletedRequest>(RequestResult{0, static_cast<std::uint32_t>(buffer.size())});
    }
    // Nothing resets error_, so after a transfer failure every read the queue cannot fill fails
    // with that error.
    if (error_ != 0) return Failed(error_);
    // One read at a time; a second read gets a request already failed with EBUSY.
    if (pendingRead_) return Failed(EBUSY);
    auto request = std::make_unique<ReadRequest>(*this, buffer);
    pendingRead_ = request.get();
    return request;
  }

  RequestResult AbortRead() {
    std::lock_guard lock(mutex_);
    if (pendingRead_) {
      // An abort hands over whatever is queued, up to the buffer's size, as a successful partial
      // read. For example, 3 bytes queued for a 16-byte read completes with 3.
      const std::size_t n = std::min(received_.size(), pendingRead_->buffer().size());
      TakeLocked(pendingRead_->buffer(), n);
      pendingRead_->completion.Complete({0, static_cast<std::uint32_t>(n)});
      pendingRead_ = nullptr;
    }
    // Succeeds even when no read was pending.
    return {};
  }

  std::unique_ptr<PendingRequest> StartWaitForData(int notifyFd) {
    std::lock_guard lock(mutex_);
    auto request = std::make_unique<DataWaitRequest>(*this, notifyFd);
    if (pendingWait_) {
      // A second waiter gets a request that is already complete with EBUSY, never a null one.
      request->completion.Complete({EBUSY, 0});
      return request;
    }
    pendingWait_ = request.get();
    // Completes the new wait at once when data is already queued or an error is recorded.
    ServeLocked();
    return request;
  }

  std::uint32_t Waiting() {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(received_.size());
  }

  void DropReceived() {
    std::lock_guard lock(mutex_);
    // Only queued bytes are dropped; transfers in flight still deliver theirs afterwards. The
    // refill uses the room just freed.
    received_.clear();
    FillPipelineLocked();
  }

  RequestResult SetParameters(const ReceiveParameters& parameters) {
    // A capacity or transfer size of 0 is refused; elements 1 and 2 are not used.
    if (parameters[0] == 0 || parameters[3] == 0) return {EINVAL, 0};
    std::lock_guard lock(mutex_);
    capacity_ = parameters[0];
    transferSize_ = parameters[3];
    // The new sizes apply only to transfers submitted from now on; those in flight keep their
    // length.
    FillPipelineLocked();
    return {};
  }

  void Forget(const ReadRequest* request) {
    std::lock_guard lock(mutex_);
    if (pendingRead_ == request) pendingRead_ = nullptr;
  }
  void Forget(const DataWaitRequest* request) {
    std::lock_guard lock(mutex_);
    if (pendingWait_ == request) pendingWait_ = nullptr;
  }

 private:
  // Heap-allocated and passed to libusb as user_data; OnTransfer frees it together with its libusb
  // transfer.
  struct InTransfer {
    Receiver* owner = nullptr;
    libusb_transfer* transfer = nullptr;
    std::vector<std::uint8_t> buffer;
  };

  // Callers pass n no larger than the queue, and the freed room is refilled at once.
  void TakeLocked(std::span<std::uint8_t> out, std::size_t n) {
    std::copy_n(received_.begin(), n, out.begin());
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    FillPipelineLocked();
  }

  // Keeps transfers in flight while the buffer has room for what they may
  // bring; a request is a whole number of packets, so a device can never
  // send more than was asked for.
  void FillPipelineLocked() {
    const std::size_t packet = std::max<std::size_t>(endpoint_.maxPacketSize, 1);
    while (!closing_ && error_ == 0 && inFlight_.size() < kTransfersInFlight) {
      // reserved_ is the total length of transfers in flight, so room counts what they may still
      // bring. For example, capacity 65536 with 60000 bytes queued and one 4096-byte transfer in
      // flight leaves 1440; with 512-byte packets that gives a 1024-byte request.
      const std::size_t used = received_.size() + reserved_;
      const std::size_t room = capacity_ > used ? capacity_ - used : 0;
      const std::size_t length = std::min<std::size_t>(transferSize_, room) / packet * packet;
      // Less room than one packet stops the refill until reads drain the queue.
      if (length == 0) return;
      // A timeout of 0 lets the transfer wait indefinitely for data.
      auto* in = new InTransfer{this, libusb_alloc_transfer(0), std::vector<std::uint8_t>(length)};
      libusb_fill_bulk_transfer(in->transfer, handle_, endpoint_.address, in->buffer.data(), static_cast<int>(length),
                                &Receiver::OnTransfer, in, 0);
      // A refused submit becomes the Receiver's lasting error and at once fails the pending read
      // or wait.
      if (const int result = libusb_submit_transfer(in->transfer); result != LIBUSB_SUCCESS) {
        libusb_free_transfer(in->transfer);
        delete in;
        error_ = ErrnoOf(result);
        ServeLocked();
        return;
      }
      reserved_ += length;
      inFlight_.push_back(in);
    }
  }

  static void LIBUSB_CALL OnTransfer(libusb_transfer* transfer) {
    auto* in = static_cast<InTransfer*>(transfer->user_data);
    Receiver& self = *in->owner;
    {
      std::lock_guard lock(self.mutex_);
      // Each finished transfer removes its own entry before its length is released from reserved_.
      self.inFlight_.erase(std::find(self.inFlight_.begin(), self.inFlight_.end(), in));
      self.reserved_ -= in->buffer.size();
      const auto got = static_cast<std::size_t>(std::max(transfer->actual_length, 0));
      // Bytes from a failed or cancelled transfer are still queued.
      self.received_.insert(self.received_.end(), in->buffer.begin(), in->buffer.begin() + static_cast<std::ptrdiff_t>(got));
      // Cancellation, whether from closing or a purge, is not recorded as an error.
      if (transfer->status != LIBUSB_TRANSFER_COMPLETED && transfer->status != LIBUSB_TRANSFER_CANCELLED)
        self.error_ = ErrnoOf(transfer->status);
      libusb_free_transfer(transfer);
      delete in;
      self.ServeLocked();
      // Serves waiters before refilling, so the refill sees the room the read has just freed.
      self.FillPipelineLocked();
      // Wakes the destructor, which is waiting for the last transfer to finish.
      if (self.inFlight_.empty()) self.idle_.notify_all();
    }
  }

  // Completes the pending read and wait that the buffer can now answer.
  void ServeLocked() {
    // A read completes only when the queue can fill its whole buffer; an error fails it only when
    // the queue cannot.
    if (pendingRead_ && received_.size() >= pendingRead_->buffer().size()) {
      ReadRequest* read = pendingRead_;
      pendingRead_ = nullptr;
      const std::size_t n = read->buffer().size();
      std::copy_n(received_.begin(), n, read->buffer().begin());
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
      read->completion.Complete({0, static_cast<std::uint32_t>(n)});
    } else if (pendingRead_ && error_ != 0) {
      pendingRead_->completion.Complete({error_, 0});
      pendingRead_ = nullptr;
    }
    if (pendingWait_ && (!received_.empty() || error_ != 0)) {
      // A wait reports the queued byte count with success, and reports the error only when nothing
      // is queued.
      pendingWait_->completion.Complete({received_.empty() ? error_ : 0, static_cast<std::uint32_t>(received_.size())});
      pendingWait_ = nullptr;
    }
  }

  libusb_device_handle* handle_;
  Endpoint endpoint_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::uint8_t> received_;
  std::size_t capacity_ = kInitialBufferSize;
  std::size_t transferSize_ = kInitialTransferSize;
  std::size_t reserved_ = 0;
  std::vector<InTransfer*> inFlight_;
  bool closing_ = false;
  int error_ = 0;
  ReadRequest* pendingRead_ = nullptr;
  DataWaitRequest* pendingWait_ = nullptr;
};

ReadRequest::~ReadRequest() { receiver_.Forget(this); }
DataWaitRequest::~DataWaitRequest() { receiver_.Forget(this); }

class LibusbChannel : public Channel {
 public:
  // Owns the pipes `outPipe` and `inPipe`, which the caller has taken.
  LibusbChannel(std::shared_ptr<OpenDevice> device, unsigned outPipe, unsigned inPipe)
      : device_(std::move(device)),
        outPipe_(outPipe),
        inPipe_(inPipe),
        out_(device_->endpoints[outPipe]),
        receiver_(std::make_unique<Receiver>(device_->handle, device_->endpoints[inPipe])) {}
  ~LibusbChannel() override {
    // Only requests cancellation; the WriteRequest's own destructor waits for its callback.
    AbortWrite();
    // The reader's transfers are over once it is gone: only then may
    // another channel read the pipe.
    receiver_.reset();
    device_->GiveBackPipes(outPipe_, inPipe_);
  }

  std::unique_ptr<PendingRequest> StartRead(std::span<std::uint8_t> buffer) override {
    return receiver_->StartRead(buffer);
  }

  std::unique_ptr<PendingRequest> StartWrite(std::span<const std::uint8_t> data) override {
    auto request = std::make_unique<WriteRequest>(*this);
    // libusb takes a non-const buffer, but an OUT transfer only reads from it. The caller's data
    // has to stay valid until the request completes.
    libusb_fill_bulk_transfer(request->transfer(), device_->handle, out_.address, const_cast<std::uint8_t*>(data.data()),
                              static_cast<int>(data.size()), nullptr, nullptr, 0);
    {
      std::lock_guard lock(mutex_);
      // A refused submit returns a request already complete with the error, and it is never
      // registered as pending.
      if (!request->Submit()) return request;
      // Holds the most recent write, which is the one AbortWrite and a purge of data to send
      // cancel.
      pendingWrite_ = request.get();
    }
    return request;
  }

  RequestResult AbortRead() override { return receiver_->AbortRead(); }

  RequestResult AbortWrite() override {
    std::lock_guard lock(mutex_);
    if (pendingWrite_) pendingWrite_->Cancel();
    return {};
  }

  RequestResult GetDeviceDescriptor(std::span<std::uint8_t, kDeviceDescriptorSize> out) override {
    // Taken from the copy read at open, and stored field by field in the 18-byte wire layout with
    // its 16-bit fields little-endian.
    const libusb_device_descriptor& d = device_->descriptor;
    out[0] = d.bLength;
    out[1] = d.bDescriptorType;
    platform::StoreLe16(&out[2], d.bcdUSB);
    out[4] = d.bDeviceClass;
    out[5] = d.bDeviceSubClass;
    out[6] = d.bDeviceProtocol;
    out[7] = d.bMaxPacketSize0;
    platform::StoreLe16(&out[8], d.idVendor);
    platform::StoreLe16(&out[10], d.idProduct);
    platform::StoreLe16(&out[12], d.bcdDevice);
    out[14] = d.iManufacturer;
    out[15] = d.iProduct;
    out[16] = d.iSerialNumber;
    out[17] = d.bNumConfigurations;
    return {0, static_cast<std::uint32_t>(kDeviceDescriptorSize)};
  }

  RequestResult GetConfigDescriptor(std::span<std::uint8_t> out) override {
    // Read from the device on every call; a buffer shorter than the descriptor gets only its first
    // out.size() bytes.
    const int n = libusb_get_descriptor(device_->handle, LIBUSB_DT_CONFIG, 0, out.data(), static_cast<int>(out.size()));
    if (n < 0) return {ErrnoOf(n), 0};
    return {0, static_cast<std::uint32_t>(n)};
  }

  RequestResult GetSerialNumber(std::span<std::uint8_t, kSerialNumberSize> out) override {
    std::fill(out.begin(), out.end(), 0);
    const std::uint8_t index = device_->descriptor.iSerialNumber;
    // A device without a serial string gets zeros and a count of 2, which is just the terminator.
    if (index == 0) return {0, 2};
    std::uint8_t languages[4] = {};
    // String descriptor 0 lists the language ids; the first one, in bytes 2 and 3, is the one
    // used.
    int n = libusb_get_string_descriptor(device_->handle, 0, 0, languages, sizeof languages);
    if (n < 4) return {n < 0 ? ErrnoOf(n) : EIO, 0};
    const std::uint16_t language = platform::LoadLe16(&languages[2]);
    std::uint8_t text[255] = {};
    n = libusb_get_string_descriptor(device_->handle, index, language, text, sizeof text);
    if (n < 2) return {n < 0 ? ErrnoOf(n) : EIO, 0};
    // At most 8 characters, then the 0 that the 18 bytes leave room for.
    const std::size_t characters = std::min<std::size_t>((static_cast<std::size_t>(std::min<int>(n, text[0])) - 2) / 2, 8);
    std::copy_n(text + 2, 2 * characters, out.begin());
    return {0, static_cast<std::uint32_t>(2 * (characters + 1))};
  }

  RequestResult GetDeviceParameters(std::span<std::uint8_t, kDeviceParameterSize> out) override {
    std::fill(out.begin(), out.end(), 0);
    // Only the high-speed byte carries information; the other 63 bytes stay 0.
    out[kParameterHighSpeed] = device_->highSpeed ? 1 : 0;
    return {0, static_cast<std::uint32_t>(kDeviceParameterSize)};
  }

  std::unique_ptr<PendingRequest> StartControlTransfer(std::span<const std::uint8_t> request,
                                                       std::span<std::uint8_t> received) override {
    if (request.size() < kSetupSize) return Failed(EINVAL);
    // Bit 7 of bmRequestType gives the direction of the data stage.
    const bool in = (request[0] & 0x80) != 0;
    const std::uint16_t length = platform::LoadLe16(&request[6]);
    // For IN the data stage is the smaller of wLength and the receive buffer; wLength 64 with a
    // 16-byte buffer asks for 16. For OUT it is everything after the setup packet, whatever
    // wLength says.
    const std::size_t dataSize = in ? std::min<std::size_t>(length, received.size()) : request.size() - kSetupSize;
    auto transfer = std::make_unique<ControlRequest>(kSetupSize + dataSize);
    std::copy(request.begin(), request.begin() + kSetupSize, transfer->buffer.begin());
    // wLength is rewritten to the data stage actually carried in the buffer.
    platform::StoreLe16(&transfer->buffer[6], static_cast<std::uint16_t>(dataSize));
    if (!in) std::copy(request.begin() + kSetupSize, request.end(), transfer->buffer.begin() + kSetupSize);
    transfer->received = in ? received.first(dataSize) : std::span<std::uint8_t>();
    libusb_fill_control_transfer(transfer->transfer(), device_->handle, transfer->buffer.data(), nullptr, nullptr, 0);
    // A refused submit already completes the request with the error, so the request is returned
    // either way.
    transfer->Submit();
    return transfer;
  }

  RequestResult ResetDevice() override { return {ErrnoOf(libusb_reset_device(device_->handle)), 0}; }

  RequestResult GetQueueStatus(std::uint32_t& count) override {
    count = receiver_->Waiting();
    // Four bytes: the size of the count that was returned.
    return {0, 4};
  }

  RequestResult Purge(std::uint32_t which) override {
    // Only the single flags are accepted; both together (value 3) fall through to EINVAL.
    if (which == kPurgeReceived) {
      receiver_->DropReceived();
      return {};
    }
    if (which == kPurgeToSend) return AbortWrite();
    return {EINVAL, 0};
  }

  RequestResult SetReceiveParameters(const ReceiveParameters& parameters) override {
    return receiver_->SetParameters(parameters);
  }

  std::unique_ptr<PendingRequest> StartWaitForData(int notifyFd) override {
    return receiver_->StartWaitForData(notifyFd);
  }

 private:
  class WriteRequest : public TransferRequest {
   public:
    explicit WriteRequest(LibusbChannel& channel) : channel_(channel) {}
    ~WriteRequest() override {
      // Waits for the callback before the request leaves pendingWrite_, so AbortWrite never
      // cancels a transfer that is gone.
      CancelAndWait();
      std::lock_guard lock(channel_.mutex_);
      if (channel_.pendingWrite_ == this) channel_.pendingWrite_ = nullptr;
    }

   private:
    LibusbChannel& channel_;
  };

  // A control transfer's own buffer (setup packet, then data); received
  // data is copied out when the caller fetches the result.
  class ControlRequest : public TransferRequest {
   public:
    explicit ControlRequest(std::size_t size) : buffer(size) {}
    ~ControlRequest() override { CancelAndWait(); }
    std::optional<RequestResult> Result() override {
      auto result = TransferRequest::Result();
      // Received data is copied on the first successful Result() call; later calls report the same
      // count without copying again.
      if (result && result->ok() && !copied_) {
        // libusb's actual_length excludes the setup packet, and it is capped at the caller's
        // buffer.
        result->bytes = std::min<std::uint32_t>(result->bytes, static_cast<std::uint32_t>(received.size()));
        std::copy_n(buffer.begin() + kSetupSize, result->bytes, received.begin());
        copied_ = true;
      }
      // An OUT transfer, whose received span is empty, reports 0 bytes.
      if (result && result->ok() && received.empty()) result->bytes = 0;
      return result;
    }
    std::vector<std::uint8_t> buffer;
    std::span<std::uint8_t> received;

   private:
    bool copied_ = false;
  };

  std::shared_ptr<OpenDevice> device_;
  unsigned outPipe_;
  unsigned inPipe_;
  Endpoint out_;
  std::mutex mutex_;
  WriteRequest* pendingWrite_ = nullptr;
  std::unique_ptr<Receiver> receiver_;
};

// Forms "usb:<bus>-<ports joined by dots>:1.0"; bus 1, ports 2 then 3 gives "usb:1-2.3:1.0". With
// no port chain it becomes "usb:<bus>-0.<address>:1.0".
std::string PathOf(libusb_device* device) {
  std::uint8_t ports[8] = {};
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  std::string path = "usb:" + std::to_string(libusb_get_bus_number(device)) + "-";
  if (depth <= 0) return path + "0." + std::to_string(libusb_get_device_address(device)) + ":1.0";
  for (int i = 0; i < depth; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  return path + ":1.0";
}

// Bus order: by bus, then by the port chain.
std::vector<std::uint8_t> OrderKey(libusb_device* device) {
  // The bus number followed by up to 8 port numbers, then cut to the chain's real depth. Vectors
  // compare lexicographically, so a hub's own key sorts before the keys of the devices behind it.
  std::vector<std::uint8_t> key(9, 0);
  key[0] = libusb_get_bus_number(device);
  const int depth = libusb_get_port_numbers(device, key.data() + 1, 8);
  key.resize(1 + static_cast<std::size_t>(std::max(depth, 0)));
  return key;
}

class LibusbBackend : public Backend {
 public:
  LibusbBackend(libusb_context* context, std::vector<DeviceId> ids) : context_(context), ids_(std::move(ids)) {
    // Wakes at least every 200 ms to see stop_, and runs every transfer callback in this file.
    events_ = std::thread([this] {
      while (!stop_) {
        timeval wait{0, 200000};
        libusb_handle_events_timeout_completed(context_, &wait, nullptr);
      }
    });
  }
  ~LibusbBackend() override {
    stop_ = true;
    // Wakes the event thread at once instead of waiting out its 200 ms.
    libusb_interrupt_event_handler(context_);
    events_.join();
    libusb_exit(context_);
  }

  std::optional<std::vector<std::string>> Enumerate() override {
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> found;
    // Returning false lets the walk visit every member.
    ForEachMember([&](libusb_device* device) { found.emplace_back(OrderKey(device), PathOf(device)); return false; });
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [key, path] : found) paths.push_back(std::move(path));
    return paths;
  }

  std::unique_ptr<Channel> Open(const std::string& path, unsigned outPipe, unsigned inPipe, int& error) override {
    std::lock_guard lock(mutex_);
    // Reuses the open device while any channel still holds it; an expired entry is simply replaced
    // below.
    std::shared_ptr<OpenDevice> device = open_[path].lock();
    if (!device) {
      // Stays ENOENT when no member of the class has this path.
      error = ENOENT;
      ForEachMember([&](libusb_device* candidate) {
        if (PathOf(candidate) != path) return false;
        device = OpenMember(candidate, error);
        return true;
      });
      if (!device) return nullptr;
      open_[path] = device;
    }
    if (outPipe >= device->endpoints.size() || inPipe >= device->endpoints.size()) {
      error = ENOENT;
      return nullptr;
    }
    const Endpoint& out = device->endpoints[outPipe];
    const Endpoint& in = device->endpoints[inPipe];
    // The first pipe must be bulk OUT and the second bulk IN; any other combination is EINVAL.
    if (!out.IsBulk() || out.IsIn() || !in.IsBulk() || !in.IsIn()) {
      error = EINVAL;
      return nullptr;
    }
    if (!device->TakePipes(outPipe, inPipe)) {
      error = EBUSY;
      return nullptr;
    }
    error = 0;
    try {
      return std::make_unique<LibusbChannel>(device, outPipe, inPipe);
    } catch (...) {
      device->GiveBackPipes(outPipe, inPipe);
      throw;
    }
  }

 private:
  // Calls visit(device) for each member of the class until it returns true.
  template <typename Visit>
  void ForEachMember(Visit visit) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      // Devices whose descriptor cannot be read are skipped, as are ids not in the list.
      if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
      if (std::find(ids_.begin(), ids_.end(), DeviceId{descriptor.idVendor, descriptor.idProduct}) == ids_.end())
        continue;
      if (visit(list[i])) break;
    }
    // Freed with unref set, which drops the list's references to the devices.
    if (list) libusb_free_device_list(list, 1);
  }

  std::shared_ptr<OpenDevice> OpenMember(libusb_device* member, int& error) {
    auto device = std::make_shared<OpenDevice>();
    if (int result = libusb_open(member, &device->handle); result != LIBUSB_SUCCESS) {
      // Cleared so OpenDevice's destructor does not release or close a handle that was never
      // opened.
      device->handle = nullptr;
      error = ErrnoOf(result);
      return nullptr;
    }
    libusb_get_device_descriptor(member, &device->descriptor);
    device->highSpeed = libusb_get_device_speed(member) >= LIBUSB_SPEED_HIGH;
    // Lets libusb detach a kernel driver bound to the interface when it is claimed, and reattach
    // it on release.
    libusb_set_auto_detach_kernel_driver(device->handle, 1);
    libusb_config_descriptor* config = nullptr;
    if (int result = libusb_get_active_config_descriptor(member, &config); result != LIBUSB_SUCCESS) {
      error = ErrnoOf(result);
      return nullptr;
    }
    // Pipe digit n is the index of an endpoint in this list: interface 0, alternate setting 0.
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
      const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
      for (int i = 0; i < interface.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& e = interface.endpoint[i];
        device->endpoints.push_back({e.bEndpointAddress, e.bmAttributes, e.wMaxPacketSize});
      }
    }
    libusb_free_config_descriptor(config);
    // The handle is closed here and cleared, so the destructor will not release an interface that
    // was never claimed.
    if (int result = libusb_claim_interface(device->handle, kInterface); result != LIBUSB_SUCCESS) {
      error = ErrnoOf(result);
      libusb_close(device->handle);
      device->handle = nullptr;
      return nullptr;
    }
    return device;
  }

  libusb_context* context_;
  std::vector<DeviceId> ids_;
  std::atomic<bool> stop_{false};
  std::thread events_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<OpenDevice>> open_;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend(std::vector<DeviceId> deviceIds) {
  libusb_context* context = nullptr;
  // Null when libusb cannot be initialised; no thread is started then.
  if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
  return std::make_unique<LibusbBackend>(context, std::move(deviceIds));
}

}  // namespace kdrx::usb
