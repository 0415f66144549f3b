// The far end of a TCP connection on loopback, driven by the test: accepts,
// sends and reads raw bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kdrx::testing {

class LoopbackPeer {
 public:
  // Binds to loopback with port zero so the kernel picks a free port, then reads the chosen port
  // back into port_.
  explicit LoopbackPeer(int backlog = 8) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, backlog);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPeer() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Takes the pending connection; false when none comes within timeoutMs.
  bool Accept(int timeoutMs = 2000) {
    pollfd p{listener_, POLLIN, 0};
    // A readable listener means a connection is pending, so accept4 does not block.
    if (poll(&p, 1, timeoutMs) != 1) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  // With the default zero timeout this only checks, without waiting.
  bool HasPendingConnection(int timeoutMs = 0) const {
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }

  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
  // the test process.
  void Send(const std::vector<std::uint8_t>& bytes) const {
    ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Reads until `size` bytes came or nothing more arrives within timeoutMs.
  std::vector<std::uint8_t> Receive(std::size_t size, int timeoutMs = 2000) const {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < size) {
      pollfd p{connection_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) != 1) break;
      std::uint8_t chunk[4096];
      // Each read asks for at most what is still missing, so the result never exceeds size; an end
      // of stream (0) or an error stops the loop and the bytes so far are returned.
      ssize_t n = recv(connection_, chunk, std::min(sizeof chunk, size - bytes.size()), 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }
  void CloseConnection() {
    close(connection_);
    // Reset to -1 so the destructor does not close the descriptor a second time.
    connection_ = -1;
  }
  int connection() const { return connection_; }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kdrx::testing
