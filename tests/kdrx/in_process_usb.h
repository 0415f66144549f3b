// USB boards served in the test process itself, behind the library's USB
// backend interface: rxsim's board (its USB side and board model, the same
// code that answers in a umockdev test bed) gets the bulk and control
// transfers directly, so a test opens a board, runs commands and receives
// events without umockdev, its preload library or another process.
//
// Put it in place with Install() after the library is loaded and before its
// first USB request; the library owns the backend from then on, the test
// keeps the boards through the returned handle.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board_model.h"
#include "fault_plan.h"
#include "product_info.h"
#include "reception_log.h"
#include "usb/backend.h"
#include "usb_board.h"
#include "wire.h"

namespace kdrx::testing {

// Serves rxsim boards to the library from inside the test process. Board holds one board's state.
// FakeChannel is what the library gets for an open pipe pair. The private Backend maps enumeration
// paths to boards and wires each board's IN-ready hook to its open channels.
class InProcessUsbBoards {
 public:
  // Declared ahead so Board can keep raw FakeChannel pointers before FakeChannel is defined.
  class FakeChannel;

  // One board: its model and its USB side, as rxsim makes them.
  class Board {
   public:
    // model_, faults_ and log_ are declared before usb_, so they are constructed first and the
    // addresses handed to usb_ point at built objects; moving usb_ above them would break this.
    explicit Board(const std::string& serial)
        : model_(Identity()), usb_(UsbIdentityOf(serial), &model_, &faults_, &log_) {}

    rxsim::BoardModel& model() { return model_; }
    rxsim::UsbBoard& usb() { return usb_; }
    rxsim::FaultPlan& faults() { return faults_; }
    // What the board received: each request with its header and data.
    rxsim::ReceptionLog& log() { return log_; }
    // The serial comes from the USB identity built in the constructor, so it is the string given
    // to Install.
    const std::string& serial() const { return usb_.identity().serial; }

    // Sends event records on the sub channel, as rxsim's control command
    // "event" does; false while event notification is off.
    bool SendEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
      // The check comes first, so a refused event encodes nothing and leaves the sub channel
      // untouched.
      if (!model_.eventNotificationOn()) return false;
      rxsim::EventBurst burst;
      burst.message = message;
      burst.wParam = wParam;
      burst.lParam = lParam;
      // nextRecordId_, which starts at 1, is given to EncodeEventBurst with every burst.
      usb_.SendSub(rxsim::EncodeEventBurst(burst, nextRecordId_));
      return true;
    }

   private:
    friend class InProcessUsbBoards;
    static rxsim::BoardIdentity Identity() {
      rxsim::BoardIdentity identity;
      // The parsed product type is dereferenced unchecked, so this string must remain one that
      // ParseProductType accepts.
      identity.productType = *rxsim::ParseProductType("5c0e7a42-3b1d-4e8f-9a26-7d41c3b5e019");
      return identity;
    }
    static rxsim::UsbIdentity UsbIdentityOf(const std::string& serial) {
      rxsim::UsbIdentity identity;
      identity.serial = serial;
      return identity;
    }

    rxsim::BoardModel model_;
    rxsim::FaultPlan faults_;
    rxsim::ReceptionLog log_;
    rxsim::UsbBoard usb_;
    // Event record id counter shared by every SendEvent call on this board.
    std::uint16_t nextRecordId_ = 1;
    // The pipes that open channels hold, and the channels that read.
    std::mutex channelsMutex_;
    // Pipe numbers reserved by Backend::Open and released by FakeChannel's destructor; both sets
    // are guarded by channelsMutex_.
    std::set<unsigned> pipesInUse_;
    // The list the board's IN-ready hook walks to call Collect; channels add and remove
    // themselves.
    std::vector<FakeChannel*> channels_;
  };

  using Boards = std::vector<std::unique_ptr<Board>>;

  // Boards with these serial numbers, in bus order, put in the library's
  // place. The handle stays valid while the library keeps the backend.
  static std::shared_ptr<Boards> Install(const std::vector<std::string>& serials) {
    // Boards are made in the order of serials, so board i is enumerated as path "in-process:i".
    auto boards = std::make_shared<Boards>();
    for (const std::string& serial : serials) boards->push_back(std::make_unique<Board>(serial));
    // The backend gets its own shared_ptr to the boards, so they live as long as the library keeps
    // the backend, whatever the test does with the returned handle.
    usb::UseBackend(std::make_unique<Backend>(boards));
    return boards;
  }

 private:
  // A request's outcome, and the eventfd told of it.
  class Completion : public usb::PendingRequest {
   public:
    // -1 means no eventfd is told; only WaitRequest passes a real descriptor.
    explicit Completion(int notifyFd = -1) : notifyFd_(notifyFd) {}
    bool Wait(std::uint32_t timeoutMs) override {
      std::unique_lock lock(mutex_);
      // Returns false when no result arrives within timeoutMs; the predicate also catches a result
      // stored before Wait began, so a completed request returns true at once.
      return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return result_.has_value(); });
    }
    std::optional<usb::RequestResult> Result() override {
      std::lock_guard lock(mutex_);
      return result_;
    }
    void Complete(usb::RequestResult result) {
      {
        std::lock_guard lock(mutex_);
        // The result is stored under the lock, and waiters are notified after it is released; the
        // eventfd then gets 1 added so a poll on it wakes.
        result_ = result;
      }
      done_.notify_all();
      if (notifyFd_ >= 0) eventfd_write(notifyFd_, 1);
    }

   private:
    int notifyFd_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<usb::RequestResult> result_;
  };

  // Wraps an outcome that is already known into a request complete from the start, for the calls
  // the fake finishes synchronously.
  static std::unique_ptr<usb::PendingRequest> Done(usb::RequestResult result) {
    auto request = std::make_unique<Completion>();
    request->Complete(result);
    return request;
  }

 public:
  // A channel: writes go to the board at once; what the board has for the
  // IN pipe is collected whenever it says so, and serves reads and waits.
  class FakeChannel : public usb::Channel {
   public:
    // Registering under channelsMutex_ makes the channel reachable by the board's IN-ready hook
    // from this point on.
    FakeChannel(Board& board, unsigned outPipe, unsigned inPipe)
        : board_(board), outPipe_(outPipe), inPipe_(inPipe) {
      std::lock_guard lock(board_.channelsMutex_);
      board_.channels_.push_back(this);
    }
    // Removal takes the same lock the hook holds while it runs Collect, so a running Collect on
    // this channel finishes before the channel is gone; the freed pipes can then be opened again.
    ~FakeChannel() override {
      std::lock_guard lock(board_.channelsMutex_);
      std::erase(board_.channels_, this);
      board_.pipesInUse_.erase(outPipe_);
      board_.pipesInUse_.erase(inPipe_);
    }

    // Takes what the board has for this channel's IN pipe.
    void Collect() {
      // SIZE_MAX takes everything pending on the IN endpoint; the board is asked outside mutex_,
      // and the appended bytes may then finish a pending read or wait.
      const std::vector<std::uint8_t> bytes = board_.usb().TakeIn(Endpoint(inPipe_), SIZE_MAX);
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), bytes.begin(), bytes.end());
      ServeLocked();
    }

    // Collect first, so bytes already at the board count toward this read; a second read while one
    // is pending gets a request that is already complete with EBUSY.
    std::unique_ptr<usb::PendingRequest> StartRead(std::span<std::uint8_t> buffer) override {
      Collect();
      std::lock_guard lock(mutex_);
      if (pendingRead_) return Done({EBUSY, 0});
      auto request = std::make_unique<ReadRequest>(*this, buffer);
      // pendingRead_ points into the returned request; ReadRequest's destructor clears it, so the
      // caller may drop the request at any time, but before the channel.
      pendingRead_ = request.get();
      // Completes at once only if the buffered bytes fill the whole buffer; otherwise a later
      // Collect or AbortRead finishes it.
      ServeLocked();
      return request;
    }
    std::unique_ptr<usb::PendingRequest> StartWrite(std::span<const std::uint8_t> data) override {
      // Writes finish synchronously: a refused BulkOut gives EPIPE, otherwise the whole size
      // counts as written.
      if (!board_.usb().BulkOut(Endpoint(outPipe_), data)) return Done({EPIPE, 0});
      return Done({0, static_cast<std::uint32_t>(data.size())});
    }
    // A pending read is finished with what is buffered, up to its size: 3 bytes buffered for a
    // 10-byte read completes with count 3. With no read pending nothing changes.
    usb::RequestResult AbortRead() override {
      std::lock_guard lock(mutex_);
      if (pendingRead_) {
        const std::size_t n = std::min(received_.size(), pendingRead_->buffer.size());
        TakeLocked(pendingRead_->buffer, n);
        pendingRead_->Complete({0, static_cast<std::uint32_t>(n)});
        pendingRead_ = nullptr;
      }
      return {};
    }
    // StartWrite always returns finished requests, so there is never a write to abort.
    usb::RequestResult AbortWrite() override { return {}; }

    // The device descriptor is the first kDeviceDescriptorSize bytes of what BuildDescriptors
    // makes from the board's identity.
    usb::RequestResult GetDeviceDescriptor(std::span<std::uint8_t, usb::kDeviceDescriptorSize> out) override {
      const std::vector<std::uint8_t> all = rxsim::BuildDescriptors(board_.usb().identity());
      std::copy_n(all.begin(), out.size(), out.begin());
      return {0, static_cast<std::uint32_t>(out.size())};
    }
    usb::RequestResult GetConfigDescriptor(std::span<std::uint8_t> out) override {
      const std::vector<std::uint8_t> all = rxsim::BuildDescriptors(board_.usb().identity());
      // The configuration part is what follows the device descriptor, cut to the caller's buffer.
      const std::size_t n = std::min(out.size(), all.size() - usb::kDeviceDescriptorSize);
      std::copy_n(all.begin() + usb::kDeviceDescriptorSize, n, out.begin());
      return {0, static_cast<std::uint32_t>(n)};
    }
    usb::RequestResult GetSerialNumber(std::span<std::uint8_t, usb::kSerialNumberSize> out) override {
      // Characters go to even offsets with zero bytes between, at most 8 of them; the length
      // counts 2 per character plus 2, so "RXINPR02" reports 18.
      std::fill(out.begin(), out.end(), 0);
      const std::string& serial = board_.serial();
      const std::size_t characters = std::min<std::size_t>(serial.size(), 8);
      for (std::size_t i = 0; i < characters; ++i) out[2 * i] = static_cast<std::uint8_t>(serial[i]);
      return {0, static_cast<std::uint32_t>(2 * (characters + 1))};
    }
    usb::RequestResult GetDeviceParameters(std::span<std::uint8_t, usb::kDeviceParameterSize> out) override {
      std::fill(out.begin(), out.end(), 0);
      // Only the high-speed flag is set; every other parameter byte stays zero.
      out[usb::kParameterHighSpeed] = board_.usb().identity().highSpeed ? 1 : 0;
      return {0, static_cast<std::uint32_t>(out.size())};
    }
    std::unique_ptr<usb::PendingRequest> StartControlTransfer(std::span<const std::uint8_t> request,
                                                              std::span<std::uint8_t> received) override {
      // The first 8 bytes are the setup packet and the rest is the OUT data stage; anything
      // shorter is refused with EINVAL.
      if (request.size() < 8) return Done({EINVAL, 0});
      const rxsim::SetupPacket setup = rxsim::DecodeSetup(request.first<8>());
      const std::optional<std::vector<std::uint8_t>> answer = board_.usb().Control(setup, request.subspan(8));
      // A missing answer means the board stalled the request.
      if (!answer) return Done({EPIPE, 0});  // stalled
      // Copies the smallest of answer, buffer and wLength: an 18-byte answer, a 64-byte buffer and
      // wLength 9 give 9.
      const std::size_t n = std::min({answer->size(), received.size(), static_cast<std::size_t>(setup.length)});
      std::copy_n(answer->begin(), n, received.begin());
      return Done({0, static_cast<std::uint32_t>(n)});
    }
    usb::RequestResult ResetDevice() override {
      board_.usb().Reset();
      return {};
    }
    // Collect first so the count includes bytes still at the board; the 4 reports the size of the
    // count.
    usb::RequestResult GetQueueStatus(std::uint32_t& count) override {
      Collect();
      std::lock_guard lock(mutex_);
      count = static_cast<std::uint32_t>(received_.size());
      return {0, 4};
    }
    usb::RequestResult Purge(std::uint32_t which) override {
      // Only bytes already collected are dropped, since no Collect runs first; there is never
      // anything to send to purge, because writes complete at once.
      if (which == usb::kPurgeReceived) {
        std::lock_guard lock(mutex_);
        received_.clear();
        return {};
      }
      if (which == usb::kPurgeToSend) return {};
      return {EINVAL, 0};
    }
    usb::RequestResult SetReceiveParameters(const usb::ReceiveParameters& parameters) override {
      // Only elements 0 and 3 are checked for zero; the parameters are otherwise ignored.
      if (parameters[0] == 0 || parameters[3] == 0) return {EINVAL, 0};
      return {};
    }
    // Collect first so data already present completes the wait at once; unlike StartRead, the
    // EBUSY answer is a WaitRequest with notifyFd, so its eventfd is also written.
    std::unique_ptr<usb::PendingRequest> StartWaitForData(int notifyFd) override {
      Collect();
      std::lock_guard lock(mutex_);
      auto request = std::make_unique<WaitRequest>(*this, notifyFd);
      if (pendingWait_) {
        request->Complete({EBUSY, 0});
        return request;
      }
      pendingWait_ = request.get();
      ServeLocked();
      return request;
    }

   private:
    class ReadRequest : public Completion {
     public:
      // buffer is public so the channel can fill it when serving or aborting the read.
      ReadRequest(FakeChannel& channel, std::span<std::uint8_t> buffer) : buffer(buffer), channel_(channel) {}
      ~ReadRequest() override {
        std::lock_guard lock(channel_.mutex_);
        // Clears the channel's pointer only if it is still this request; once served or aborted,
        // the channel no longer refers to it.
        if (channel_.pendingRead_ == this) channel_.pendingRead_ = nullptr;
      }
      std::span<std::uint8_t> buffer;

     private:
      FakeChannel& channel_;
    };
    class WaitRequest : public Completion {
     public:
      WaitRequest(FakeChannel& channel, int notifyFd) : Completion(notifyFd), channel_(channel) {}
      ~WaitRequest() override {
        std::lock_guard lock(channel_.mutex_);
        if (channel_.pendingWait_ == this) channel_.pendingWait_ = nullptr;
      }

     private:
      FakeChannel& channel_;
    };

    // Pipe digit n is the n-th endpoint of the board's interface.
    static std::uint8_t Endpoint(unsigned pipe) {
      // Table order makes pipes 0 and 1 the OUT endpoints and pipes 2 and 3 the IN endpoints; Open
      // keeps pipes within 0 to 3 before any channel calls this.
      constexpr std::uint8_t kEndpoints[] = {rxsim::kCommandOutEndpoint, rxsim::kSubOutEndpoint,
                                             rxsim::kCommandInEndpoint, rxsim::kSubInEndpoint};
      return kEndpoints[pipe];
    }
    // Caller holds mutex_ and keeps n within both received_.size() and to.size().
    void TakeLocked(std::span<std::uint8_t> to, std::size_t n) {
      std::copy_n(received_.begin(), n, to.begin());
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Caller holds mutex_. A read is served only when the whole buffer can be filled. A wait
    // finishes on any byte and reports the count without consuming. The read goes first, so the
    // wait only sees bytes the read left.
    void ServeLocked() {
      if (pendingRead_ && received_.size() >= pendingRead_->buffer.size()) {
        TakeLocked(pendingRead_->buffer, pendingRead_->buffer.size());
        pendingRead_->Complete({0, static_cast<std::uint32_t>(pendingRead_->buffer.size())});
        pendingRead_ = nullptr;
      }
      if (pendingWait_ && !received_.empty()) {
        pendingWait_->Complete({0, static_cast<std::uint32_t>(received_.size())});
        pendingWait_ = nullptr;
      }
    }

    Board& board_;
    const unsigned outPipe_;
    const unsigned inPipe_;
    std::mutex mutex_;
    // Bytes collected from the IN pipe and not yet read or purged.
    std::deque<std::uint8_t> received_;
    ReadRequest* pendingRead_ = nullptr;
    WaitRequest* pendingWait_ = nullptr;
  };

 private:
  class Backend : public usb::Backend {
   public:
    // Each board's IN-ready hook collects for every open channel; it captures the raw Board
    // pointer, which stays valid because boards_ keeps the boards.
    explicit Backend(std::shared_ptr<Boards> boards) : boards_(std::move(boards)) {
      for (auto& board : *boards_) {
        Board* b = board.get();
        // Called without the board's lock, on whatever thread made the bytes.
        b->usb().SetInReady([b] {
          // Holding channelsMutex_ keeps the list fixed and its channels alive during Collect;
          // each Collect then takes that channel's mutex_, always in this order.
          std::lock_guard lock(b->channelsMutex_);
          for (FakeChannel* channel : b->channels_) channel->Collect();
        });
      }
    }
    ~Backend() override {
      // The hooks are cleared so the boards, which the test may still hold, stop calling into
      // channels once the library drops the backend.
      for (auto& board : *boards_) board->usb().SetInReady(nullptr);
    }

    std::optional<std::vector<std::string>> Enumerate() override {
      std::vector<std::string> paths;
      // Paths carry only the board index; the serial is reachable through a channel's
      // GetSerialNumber.
      for (std::size_t i = 0; i < boards_->size(); ++i) paths.push_back("in-process:" + std::to_string(i));
      return paths;
    }
    std::unique_ptr<usb::Channel> Open(const std::string& path, unsigned outPipe, unsigned inPipe,
                                       int& error) override {
      Board* board = nullptr;
      for (std::size_t i = 0; i < boards_->size(); ++i) {
        // An unknown path leaves board null.
        if (path == "in-process:" + std::to_string(i)) board = (*boards_)[i].get();
      }
      // ENOENT for an unknown path or a pipe outside 0 to 3; the next check gives EINVAL for a
      // pipe in the wrong direction, such as outPipe 2 or inPipe 1.
      if (!board || outPipe > 3 || inPipe > 3) {
        error = ENOENT;
        return nullptr;
      }
      if (outPipe > 1 || inPipe < 2) {
        error = EINVAL;
        return nullptr;
      }
      {
        std::lock_guard lock(board->channelsMutex_);
        // Both pipes are checked and reserved under one lock, so two opens cannot take the same
        // pipe; either pipe already held gives EBUSY.
        if (board->pipesInUse_.count(outPipe) || board->pipesInUse_.count(inPipe)) {
          error = EBUSY;
          return nullptr;
        }
        board->pipesInUse_.insert({outPipe, inPipe});
      }
      // error is set to 0 only on success.
      error = 0;
      auto channel = std::make_unique<FakeChannel>(*board, outPipe, inPipe);
      // Bytes that reached the board before the channel existed were delivered to no one, so they
      // are picked up here.
      channel->Collect();
      return channel;
    }

   private:
    std::shared_ptr<Boards> boards_;
  };
};

}  // namespace kdrx::testing
