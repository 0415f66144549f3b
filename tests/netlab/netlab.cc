/*
 * Builds throwaway Linux network labs for tests by running iproute2's ip. A Lab owns a "pc"
 * namespace holding one bridge per network and gives each host its own namespace, joined to a
 * bridge port by a veth pair. Every outside program starts through Spawn and ends in
 * WaitWithTimeout, and a failure becomes a std::runtime_error. ThreadInNamespace moves the calling
 * thread into a lab namespace for its lifetime. NamespacedProcess runs a program inside one, and
 * DhcpServer runs dnsmasq there, with its lease and log files in a temporary directory.
 */
#include "netlab.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace netlab {
namespace {

using namespace std::chrono_literals;

// Namespaces of this harness are named "kdt<pid>-<n>-<role>", so a run can
// sweep away what a crashed run left behind.
constexpr char kPrefix[] = "kdt";
constexpr char kNetnsDirectory[] = "/run/netns";

std::atomic<int> labCounter{0};

// The pointers point into `argv`'s strings, so `argv` must outlive them; the trailing null ends
// the list as execvp requires.
std::vector<char*> Argv(std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child at most `timeout`; kills it after that.
int WaitWithTimeout(pid_t pid, std::chrono::milliseconds timeout, bool& timedOut) {
  // Polls without blocking every 2 ms; a wait error other than EINTR returns -1. On timeout it
  // kills the child and then waits for it, so no zombie stays behind.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  timedOut = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(2ms);
  }
}

// `output`, when not -1, receives the child's standard output; otherwise
// `quiet` sends it to /dev/null.
pid_t Spawn(std::vector<std::string> argv, const std::string& netns, bool quiet, int output = -1) {
  int netnsFd = -1;
  if (!netns.empty()) {
    // The namespace is opened before the fork, so a missing one throws in the parent instead of
    // failing inside the child.
    netnsFd = open((std::string(kNetnsDirectory) + "/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (netnsFd < 0) throw std::runtime_error("no namespace " + netns);
  }
  std::vector<char*> pointers = Argv(argv);
  // Taken before the fork so the child can tell whether the parent had already died before
  // PR_SET_PDEATHSIG took effect.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec; the child goes with the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Exit codes 127 and 126 show up as nonzero statuses, which RunCommand and IpOutput report as
    // failures.
    if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) _exit(126);
    if (output >= 0) {
      // dup2 clears close-on-exec on the new descriptor, so the pipe stays open as standard output
      // across exec.
      dup2(output, STDOUT_FILENO);
    } else if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    const int nullIn = open("/dev/null", O_RDONLY);
    dup2(nullIn, STDIN_FILENO);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  // The parent's copy of the namespace descriptor is closed whether or not the fork succeeded.
  if (netnsFd >= 0) close(netnsFd);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// Administration programs live in sbin, which a non-login PATH may lack.
std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  // Falls back to the bare name, which execvp then looks up on PATH.
  return name;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& argument : argv) text += (text.empty() ? "" : " ") + argument;
  return text;
}

// Runs ip with RunCommand's default timeout and discards its output.
void Ip(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{FindProgram("ip")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunCommand(argv);
}

// What `ip` prints for `arguments`, read to its end; throws as RunCommand.
std::string IpOutput(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{FindProgram("ip")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int pipeFds[2];
  // O_CLOEXEC keeps the read end out of the child; the write end reaches the child only as its
  // dup2'd standard output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = -1;
  try {
    pid = Spawn(argv, {}, true, pipeFds[1]);
  } catch (...) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw;
  }
  // With the parent's write end closed, read returns 0 once the child exits and the loop ends.
  close(pipeFds[1]);
  // ip's few lines fit the pipe, so reading to the end cannot stall it.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  bool timedOut = false;
  const int status = WaitWithTimeout(pid, 10s, timedOut);
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + Joined(argv));
  return text;
}

// A new link carries frames only once the kernel has noticed its carrier,
// which a worker thread does some time after the link is set up: until the
// bridge port forwards, what either side sends is dropped without an error
// (a first broadcast simply vanishes). Waits until it does, at most 5 s.
void WaitUntilForwarding(const std::string& pc, const std::string& port, const std::string& host) {
  // Polls every 5 ms: the port in pc must be UP and report bridge_slave forwarding (details come
  // from -d), and the host's eth0 must be UP.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    const std::string portState = IpOutput({"-n", pc, "-o", "-d", "link", "show", "dev", port});
    const std::string hostState = IpOutput({"-n", host, "-o", "link", "show", "dev", "eth0"});
    if (portState.find(" state UP ") != std::string::npos &&
        portState.find("bridge_slave state forwarding") != std::string::npos &&
        hostState.find(" state UP ") != std::string::npos) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("link " + port + " of " + host + " does not come up");
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Removes namespaces of runs whose process is gone.
void SweepStaleNamespaces() {
  DIR* directory = opendir(kNetnsDirectory);
  if (!directory) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    // atol stops at the first '-', so "kdt1234-0-pc" gives owner 1234.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
    // Only ESRCH, meaning no such process, marks a namespace as stale; EPERM means the process
    // still exists, so its namespaces are kept.
    if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  closedir(directory);
  for (const std::string& name : stale) {
    try {
      // Errors while deleting are ignored, so one stuck namespace does not stop the rest of the
      // sweep.
      Ip({"netns", "del", name});
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

// The child's output goes to /dev/null; a timeout and a nonzero exit throw with different
// messages.
void RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  const pid_t pid = Spawn(argv, {}, true);
  bool timedOut = false;
  const int status = WaitWithTimeout(pid, timeout, timedOut);
  if (timedOut) throw std::runtime_error("timed out: " + Joined(argv));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + Joined(argv));
}

std::string Unavailable() {
  // A function-local static, so the probe runs once per process; an empty string means namespaces
  // can be used.
  static const std::string reason = [] () -> std::string {
    if (geteuid() != 0) return "network namespaces need root (CI runs as root)";
    try {
      RunCommand({FindProgram("ip"), "-V"}, 5s);
    } catch (const std::exception&) {
      return "iproute2's ip is not installed (scripts/install-deps)";
    }
    const std::string probe = std::string(kPrefix) + std::to_string(getpid()) + "-probe";
    try {
      RunCommand({FindProgram("ip"), "netns", "add", probe}, 5s);
    } catch (const std::exception& error) {
      return std::string("cannot make a network namespace: ") + error.what();
    }
    // Deleting the probe is best effort; the next sweep removes it once this process is gone.
    try {
      RunCommand({FindProgram("ip"), "netns", "del", probe}, 5s);
    } catch (const std::exception&) {
    }
    return {};
  }();
  return reason;
}

// The pid plus a per-process counter keep Labs apart, both within one process and across runs; the
// first Lab of process 4321 gets the prefix "kdt4321-0".
Lab::Lab() : prefix_(std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(labCounter++)) {
  SweepStaleNamespaces();
  pc_ = NewNamespace("pc");
}

Lab::~Lab() {
  // Deletes in reverse creation order, so host namespaces go before pc.
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
    try {
      Ip({"netns", "del", *it});
    } catch (const std::exception&) {
      // Leave it to the next run's sweep.
    }
  }
}

std::string Lab::NewNamespace(const std::string& role) {
  const std::string name = prefix_ + "-" + role;
  Ip({"netns", "add", name});
  // Recorded before lo is brought up, so the destructor removes the namespace even if that step
  // throws.
  namespaces_.push_back(name);
  Ip({"-n", name, "link", "set", "lo", "up"});
  return name;
}

int Lab::AddNetwork(const std::vector<std::string>& pcAddresses) {
  const int network = networks_++;
  const std::string bridge = BridgeName(network);
  Ip({"-n", pc_, "link", "add", bridge, "type", "bridge"});
  Ip({"-n", pc_, "link", "set", bridge, "up"});
  // Each PC address is put on the bridge itself, inside pc.
  for (const std::string& address : pcAddresses) Ip({"-n", pc_, "addr", "add", address, "dev", bridge});
  return network;
}

std::string Lab::AddHost(int network, const std::string& address, const std::string& mac) {
  // The host name and the port share the value of ports_ before it is incremented, so host h0 is
  // reached through port p0.
  const std::string host = NewNamespace("h" + std::to_string(ports_));
  const std::string port = "p" + std::to_string(ports_++);
  // The veth pair is created in pc, and its peer, named eth0, is moved into the host namespace.
  Ip({"-n", pc_, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host});
  Ip({"-n", pc_, "link", "set", port, "master", BridgeName(network), "up"});
  if (!mac.empty()) Ip({"-n", host, "link", "set", "eth0", "address", mac});
  Ip({"-n", host, "link", "set", "eth0", "up"});
  if (!address.empty()) Ip({"-n", host, "addr", "add", address, "dev", "eth0"});
  // Returns only when frames can flow, so a caller's first broadcast is not lost.
  WaitUntilForwarding(pc_, port, host);
  return host;
}

ThreadInNamespace::ThreadInNamespace(const std::string& name) {
  // The thread's own entry under /proc/self/task is used because setns changes only the calling
  // thread. The destructor restores whichever thread runs it, so it must be destroyed on the
  // thread that made it.
  const std::string own = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/ns/net";
  previous_ = open(own.c_str(), O_RDONLY | O_CLOEXEC);
  const int target = open((std::string(kNetnsDirectory) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  // Short-circuits, so setns runs only when both descriptors opened.
  const bool entered = previous_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
  if (!entered) {
    if (previous_ >= 0) close(previous_);
    throw std::runtime_error("cannot enter namespace " + name);
  }
}

ThreadInNamespace::~ThreadInNamespace() {
  setns(previous_, CLONE_NEWNET);
  close(previous_);
}

// Spawns with output sent to /dev/null; a missing namespace or a failed fork throws from the
// constructor.
NamespacedProcess::NamespacedProcess(const std::string& netns, const std::vector<std::string>& argv)
    : pid_(Spawn(argv, netns, true)) {}

// Sends SIGTERM and gives the process 1 s; WaitWithTimeout kills it after that.
NamespacedProcess::~NamespacedProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  bool timedOut = false;
  WaitWithTimeout(pid_, 1s, timedOut);
}

// waitpid with WNOHANG returns 0 while the child runs; once it has collected the exit, later calls
// fail and report false.
bool NamespacedProcess::Running() {
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

DhcpServer::DhcpServer(const std::string& netns, const std::string& firstAddress, const std::string& lastAddress,
                       const std::string& mask) {
  char pattern[] = "/tmp/kdt-dnsmasq-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created path.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  // dnsmasq runs in the foreground with no DNS (port 0), no system configuration and a 10-minute
  // lease. It is bound to eth0, and its lease and log files are kept in the temporary directory.
  process_ = std::make_unique<NamespacedProcess>(
      netns, std::vector<std::string>{FindProgram("dnsmasq"),
                                      "--keep-in-foreground",
                                      "--conf-file=/dev/null",
                                      "--port=0",
                                      "--no-resolv",
                                      "--no-hosts",
                                      "--interface=eth0",
                                      "--bind-interfaces",
                                      "--user=root",
                                      "--pid-file=",
                                      "--no-ping",
                                      "--dhcp-authoritative",
                                      "--dhcp-range=" + firstAddress + "," + lastAddress + "," + mask + ",10m",
                                      "--dhcp-leasefile=" + directory_ + "/leases",
                                      "--log-dhcp",
                                      "--log-facility=" + directory_ + "/log"});
  // The log line naming the DHCP range serves as the sign that dnsmasq is ready.
  if (!WaitForLog("DHCP, IP range")) {
    throw std::runtime_error("dnsmasq did not start (installed? scripts/install-deps)");
  }
}

DhcpServer::~DhcpServer() {
  // Stops dnsmasq first so it no longer writes the files; rmdir succeeds only once both are gone.
  process_.reset();
  std::remove((directory_ + "/leases").c_str());
  std::remove((directory_ + "/log").c_str());
  rmdir(directory_.c_str());
}

// Rereads the whole file on each call; a missing file gives an empty string.
std::string DhcpServer::Log() const {
  std::ifstream file(directory_ + "/log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls the log every 20 ms until `text` appears or the timeout passes.
bool DhcpServer::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads the lease file whole, as Log does, so it is empty until dnsmasq writes a lease.
std::string DhcpServer::Leases() const {
  std::ifstream file(directory_ + "/leases");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace netlab
