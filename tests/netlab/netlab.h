// Virtual networks for tests of what crosses a LAN: network namespaces
// joined by veth pairs, made with iproute2 and torn down with the object.
//
// A Lab has one namespace for the PC. Each network is a bridge inside the
// PC namespace that carries the PC's addresses on that network; each host
// (a simulated board, a DHCP server) is a namespace of its own whose eth0
// is a veth port of that bridge. Every command runs with a bounded wait.
// Making namespaces needs root (CI runs as root); Unavailable() says why
// they cannot be made, so tests can skip with that reason.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace netlab {

// Empty when namespaces can be made here; otherwise the reason.
std::string Unavailable();

// Runs argv[0] (looked up in PATH) and waits at most `timeout`; throws
// std::runtime_error on a non-zero exit, a signal or the time-out (the
// command is killed then).
void RunCommand(const std::vector<std::string>& argv,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

class Lab {
 public:
  Lab();
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const std::string& pc() const { return pc_; }

  // A new network with the PC's addresses on it ("10.1.2.1/24", ...; the
  // first is the bridge's primary address). Returns its number.
  int AddNetwork(const std::vector<std::string>& pcAddresses);
  // A new host on a network: its namespace name. `address` ("10.1.2.10/24")
  // may be empty: the host starts without one (a board in its boot
  // firmware). `mac` may be empty: the kernel picks one.
  std::string AddHost(int network, const std::string& address = {}, const std::string& mac = {});
  // The bridge of a network, as the PC namespace names it.
  static std::string BridgeName(int network) { return "lan" + std::to_string(network); }

 private:
  std::string NewNamespace(const std::string& role);

  std::string prefix_;
  std::string pc_;
  std::vector<std::string> namespaces_;
  int networks_ = 0;
  int ports_ = 0;
};

// While it lives, the calling thread's network namespace is `name`
// (sockets it creates belong there); the previous one comes back after.
class ThreadInNamespace {
 public:
  explicit ThreadInNamespace(const std::string& name);
  ~ThreadInNamespace();
  ThreadInNamespace(const ThreadInNamespace&) = delete;
  ThreadInNamespace& operator=(const ThreadInNamespace&) = delete;

 private:
  int previous_ = -1;
};

// A program run in a host's namespace, killed (SIGTERM, then SIGKILL after
// a second) when the object goes.
class NamespacedProcess {
 public:
  NamespacedProcess(const std::string& netns, const std::vector<std::string>& argv);
  ~NamespacedProcess();
  NamespacedProcess(const NamespacedProcess&) = delete;
  NamespacedProcess& operator=(const NamespacedProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool Running();

 private:
  pid_t pid_ = -1;
};

// dnsmasq as the DHCP server of one host: leases from `firstAddress` to
// `lastAddress` with `mask`, every DHCP message it handles logged to a file.
class DhcpServer {
 public:
  DhcpServer(const std::string& netns, const std::string& firstAddress, const std::string& lastAddress,
             const std::string& mask);
  ~DhcpServer();
  // The log so far (lines such as "DHCPRELEASE(eth0) 10.1.2.100 ...").
  std::string Log() const;
  // Waits up to `timeout` for a log line containing `text`.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The lease file: one line per lease dnsmasq holds.
  std::string Leases() const;

 private:
  std::string directory_;
  std::unique_ptr<NamespacedProcess> process_;
};

}  // namespace netlab
