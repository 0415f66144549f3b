// A datagram socket played by a unit test in place of UDP: what the code
// under test sends is recorded and may be answered at once by a script;
// what it receives comes from a queue; a failure can be queued for each
// kind of call. A wait with nothing queued sleeps its whole time-out, so
// time-outs run as they do on a network, only shorter when the test gives
// a short one.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "netsvc/datagram.h"

namespace kdrx::testing {

class ScriptedSocket final : public netsvc::DatagramSocket {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Sent {
    Bytes data;
    sockaddr_in to{};
    netsvc::Ipv4 source = 0;
  };
  // The datagrams that come in after the index-th send.
  using Script = std::function<std::vector<Bytes>(const Sent&, std::size_t index)>;

  explicit ScriptedSocket(Script script = {}) : script_(std::move(script)) {}

  void Deliver(Bytes datagram) { incoming_.push_back(std::move(datagram)); }
  const std::vector<Sent>& sent() const { return sent_; }

  // Each call of its kind takes the front value: an errno to fail with, 0 to
  // go on as usual. A send may also be cut: the count of bytes it reports.
  std::deque<int> sendErrors, pendingErrors, receiveErrors;
  std::deque<ssize_t> sendCounts;

  ssize_t Send(std::span<const std::uint8_t> data, const sockaddr_in& to, netsvc::Ipv4 source) override {
    sent_.push_back({Bytes(data.begin(), data.end()), to, source});
    if (const int error = Take(sendErrors); error != 0) {
      errno = error;
      return -1;
    }
    if (script_) {
      for (Bytes& datagram : script_(sent_.back(), sent_.size() - 1)) Deliver(std::move(datagram));
    }
    const ssize_t count = sendCounts.empty() ? static_cast<ssize_t>(data.size()) : sendCounts.front();
    if (!sendCounts.empty()) sendCounts.pop_front();
    return count;
  }
  bool Wait(std::uint32_t timeoutMs) override {
    if (!incoming_.empty() || !pendingErrors.empty() || !receiveErrors.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  bool Pending(int& count) override {
    if (const int error = Take(pendingErrors); error != 0) {
      errno = error;
      return false;
    }
    count = incoming_.empty() ? 0 : static_cast<int>(incoming_.front().size());
    return true;
  }
  ssize_t Receive(std::span<std::uint8_t> buffer, sockaddr_in*) override {
    int error = Take(receiveErrors);
    if (error == 0 && incoming_.empty()) error = EAGAIN;
    if (error != 0) {
      errno = error;
      return -1;
    }
    const Bytes datagram = std::move(incoming_.front());
    incoming_.pop_front();
    if (!datagram.empty()) std::memcpy(buffer.data(), datagram.data(), std::min(buffer.size(), datagram.size()));
    return static_cast<ssize_t>(datagram.size());
  }
  int Descriptor() const override { return -1; }

 private:
  static int Take(std::deque<int>& errors) {
    if (errors.empty()) return 0;
    const int error = errors.front();
    errors.pop_front();
    return error;
  }

  Script script_;
  std::deque<Bytes> incoming_;
  std::vector<Sent> sent_;
};

}  // namespace kdrx::testing
