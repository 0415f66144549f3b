/*
 * Wraps POSIX sockets for the simulator: IPv4 TCP listening, accepting and connecting, endpoint
 * parsing and peer naming, plus sends, reads and sleeps that block only inside poll(). Every
 * socket opened here is non-blocking and close-on-exec. Each blocking call therefore loops on its
 * syscall, and on EAGAIN or an unfinished connect it waits in WaitFor. WaitFor polls the socket
 * next to the StopSignal's eventfd, with the Deadline turned into a timeout by MillisecondsUntil,
 * so one Trigger ends every pending wait. Failures come back as invalid descriptors, false or
 * nullopt; only the StopSignal constructor, ListenTcp and LocalPort throw std::system_error.
 */
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace rxsim {
namespace {

// Reads errno at the throw, so it must be called straight after the failing call, before anything
// else can change errno.
[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Turns a deadline into a poll() timeout: -1 (wait forever) for NoDeadline, otherwise the whole
// milliseconds left plus one, kept within 0 to 2^30. Example: 1.7 ms left truncates to 1 and gives
// 2; a deadline already passed gives 0, a poll that returns at once.
int MillisecondsUntil(Deadline deadline) {
  if (deadline == NoDeadline()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Round up so a wait never ends a little before its deadline and spins.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Accepts only a numeric dotted IPv4 address, with no name lookup, and returns false for anything
// else such as a host name.
bool ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_in& out) {
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

}  // namespace

StopSignal::StopSignal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_.valid()) ThrowErrno("eventfd");
}

void StopSignal::Trigger() {
  std::uint64_t one = 1;
  // The counter only ever grows and is never read back, so it stays
  // readable for every poll() from now on.
  [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

// A zero-timeout poll: true once Trigger has written, false before that and also when poll itself
// fails.
bool StopSignal::triggered() const {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

WaitResult WaitFor(int fd, short events, const StopSignal& stop, Deadline deadline) {
  for (;;) {
    // Rebuilt on each pass because poll() overwrites revents.
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, MillisecondsUntil(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kError;
    }
    // Checked before the socket, so a stop wins when both are ready at once.
    if (fds[1].revents != 0) return WaitResult::kStopped;
    if (fds[0].revents != 0) return WaitResult::kReady;
    // Poll returned 0 while the clock is still short of the deadline, so the loop waits again with
    // a fresh timeout; with NoDeadline poll never returns 0.
    if (deadline != NoDeadline() && Clock::now() >= deadline) return WaitResult::kTimeout;
  }
}

// Splits at the last colon and needs a nonempty host and port. The port must be 1 to 5 decimal
// digits, so stoul cannot throw, and then 1..65535: "host:0" and "host:70000" give nullopt. The
// host goes through getaddrinfo for IPv4 and only the first result is used, turned back into
// dotted text.
std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  std::string portText = text.substr(colon + 1);
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) return std::nullopt;
  unsigned long port = std::stoul(portText);
  if (port == 0 || port > 0xFFFF) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof dotted);
  freeaddrinfo(found);
  return Endpoint{dotted, static_cast<std::uint16_t>(port)};
}

std::string DescribePeer(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "?";
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
  return std::string(dotted) + ":" + std::to_string(ntohs(peer.sin_port));
}

FileDescriptor ListenTcp(const std::string& address, std::uint16_t port) {
  sockaddr_in local;
  if (!ToSockaddr(address, port, local)) throw std::system_error(EINVAL, std::generic_category(), "listen address");
  FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) ThrowErrno("socket");
  int on = 1;
  // Lets a restarted simulator bind its port again while old connections linger; a failure here is
  // ignored and bind reports any real conflict.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ThrowErrno("bind");
  if (::listen(fd.get(), SOMAXCONN) != 0) ThrowErrno("listen");
  return fd;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) ThrowErrno("getsockname");
  return ntohs(local.sin_port);
}

FileDescriptor AcceptConnection(int listenFd) {
  // Any accept4 failure, EAGAIN included, yields the invalid descriptor.
  FileDescriptor fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (fd.valid()) SetNoDelay(fd.get());
  return fd;
}

FileDescriptor ConnectTcp(const Endpoint& to, std::uint16_t localPort, const StopSignal& stop, Deadline deadline) {
  sockaddr_in remote;
  if (!ToSockaddr(to.address, to.port, remote)) return {};
  FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  if (localPort != 0) {
    // The board's sub channel is found from this port, so it must stay the
    // same over reconnections.
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    // The zeroed address binds the fixed port on any local interface; a bind failure, such as the
    // port still being held, gives the invalid descriptor.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
  }
  SetNoDelay(fd.get());
  // A non-blocking connect may finish at once; otherwise EINPROGRESS means it goes on in the
  // background.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return fd;
  if (errno != EINPROGRESS) return {};
  // Stop, time-out and poll errors all give the invalid descriptor, and returning drops the
  // half-open socket.
  if (WaitFor(fd.get(), POLLOUT, stop, deadline) != WaitResult::kReady) return {};
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only says the attempt ended; SO_ERROR tells whether it succeeded, e.g. a refused
  // connection.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  return fd;
}

bool SendAll(int fd, std::span<const std::uint8_t> bytes, const StopSignal& stop, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error here instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd, POLLOUT, stop, deadline) != WaitResult::kReady) return false;
      continue;
    }
    // A send of 0 bytes or any other error, EPIPE and ECONNRESET included, ends with false.
    return false;
  }
  return true;
}

std::optional<std::size_t> ReadSome(int fd, std::span<std::uint8_t> buffer, const StopSignal& stop, Deadline deadline) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    // A zero-length buffer also returns 0 here, which the caller cannot tell from the peer's
    // close.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    if (WaitFor(fd, POLLIN, stop, deadline) != WaitResult::kReady) return std::nullopt;
  }
}

bool SleepUnlessStopped(std::chrono::milliseconds span, const StopSignal& stop) {
  pollfd p{stop.fd(), POLLIN, 0};
  auto deadline = DeadlineIn(span);
  for (;;) {
    // Only the stop eventfd is polled, so the timeout is the sleep itself.
    int n = ::poll(&p, 1, MillisecondsUntil(deadline));
    if (n > 0) return false;
    if (n == 0 || Clock::now() >= deadline) return true;
    // EINTR before the deadline polls again for the time left; any other poll error counts as a
    // finished sleep.
    if (errno != EINTR) return true;
  }
}

}  // namespace rxsim
