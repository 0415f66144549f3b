// The simulator's socket layer: an owning descriptor, a stop signal that can
// sit in a poll() next to a socket, and the few blocking operations the
// protocol modules need, each bounded by a deadline and woken by the stop
// signal. Nothing here knows the board's protocols.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/file_descriptor.h"

namespace rxsim {

using Clock = std::chrono::steady_clock;
// Time point after which a wait gives up; Clock::time_point::max() waits forever.
using Deadline = Clock::time_point;
inline Deadline NoDeadline() { return Deadline::max(); }
inline Deadline DeadlineIn(std::chrono::milliseconds span) { return Clock::now() + span; }

using FileDescriptor = base::FileDescriptor;

// Set once, seen by every waiter: the process-wide "stop now" of the
// simulator, built on an eventfd so it can wake a poll() on a socket.
class StopSignal {
 public:
  StopSignal();  // throws std::system_error
  void Trigger();
  bool triggered() const;
  int fd() const { return fd_.get(); }

 private:
  FileDescriptor fd_;
};

enum class WaitResult { kReady, kTimeout, kStopped, kError };

// Waits until fd reports one of `events` (POLLIN, POLLOUT), the stop signal
// is triggered or the deadline passes. A hang-up or error on fd counts as
// ready, so the caller's read or write sees it.
WaitResult WaitFor(int fd, short events, const StopSignal& stop, Deadline deadline);

struct Endpoint {
  std::string address;  // dotted IPv4
  std::uint16_t port = 0;
};
// "host:port" with a dotted IPv4 host or a name resolved to IPv4.
std::optional<Endpoint> ParseEndpoint(const std::string& text);
std::string DescribePeer(int fd);

// A listening IPv4 TCP socket with address reuse; throws std::system_error.
FileDescriptor ListenTcp(const std::string& address, std::uint16_t port);
std::uint16_t LocalPort(int fd);

// Accepts one pending connection (non-blocking socket, no-delay set), or an
// invalid descriptor when none is pending.
FileDescriptor AcceptConnection(int listenFd);

// Connects from localPort (0: any) to the endpoint; invalid on failure or stop.
FileDescriptor ConnectTcp(const Endpoint& to, std::uint16_t localPort, const StopSignal& stop, Deadline deadline);

// Sends every byte; false when the peer is gone, the deadline passed or the
// stop signal came.
bool SendAll(int fd, std::span<const std::uint8_t> bytes, const StopSignal& stop, Deadline deadline);

// One read of up to buffer.size() bytes once the socket is readable:
// the count read, 0 at the peer's orderly close, nullopt on error, time-out
// or stop.
std::optional<std::size_t> ReadSome(int fd, std::span<std::uint8_t> buffer, const StopSignal& stop, Deadline deadline);

// Sleeps for the span unless the stop signal comes first; false when stopped.
bool SleepUnlessStopped(std::chrono::milliseconds span, const StopSignal& stop);

}  // namespace rxsim
