#include "arp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "qcommon/qcommon.h"
#include "text.h"

extern char** environ;

namespace qcommon {
namespace {

namespace fs = std::filesystem;

bool IsDottedIpv4(std::string_view text) {
  if (text.size() >= INET_ADDRSTRLEN) return false;
  const std::string copy(text);
  in_addr address{};
  // inet_pton takes exactly four decimal parts without leading zeros.
  return ::inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

std::optional<fs::path> FindTool(std::string_view name, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    fs::path candidate = folder / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// posix_spawn's attributes and file actions, released on every path.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
    // The tool starts with default signal handling whatever the calling
    // program blocked or caught, and reads nothing from its terminal.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Waits up to `wait` for the child; one that runs longer is left running
// and reaped by a thread of its own, so that it never stays a zombie.
void AwaitOrRelease(pid_t child, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::thread([child] {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

const std::vector<fs::path>& SystemToolFolders() {
  static const std::vector<fs::path> folders{"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
  return folders;
}

std::vector<std::string> ArpRemovalCommand(std::string_view address, const std::vector<fs::path>& folders) {
  if (auto arp = FindTool("arp", folders)) return {arp->string(), "-d", std::string(address)};
  if (auto ip = FindTool("ip", folders)) {
    return {ip->string(), "neigh", "flush", "to", std::string(address), "nud", "all"};
  }
  return {};
}

int DeleteArpEntry(std::string_view address, const std::vector<fs::path>& folders, std::chrono::milliseconds wait) {
  if (!IsDottedIpv4(address)) return 1;
  std::vector<std::string> command = ArpRemovalCommand(address, folders);
  if (command.empty()) return 1;
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  SpawnSettings settings;
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], settings.actions(), settings.attributes(), argv.data(), environ) != 0) return 1;
  AwaitOrRelease(child, wait);
  return 0;
}

}  // namespace qcommon

using namespace qcommon;

extern "C" {

int32_t Q4170_DeleteArpEntryW(const char16_t* address) {
  if (!address) return 1;
  try {
    return DeleteArpEntry(Utf16ToUtf8(address), SystemToolFolders(), std::chrono::milliseconds(2000));
  } catch (...) {
    return 1;
  }
}

int32_t Q4170_DeleteArpEntryA(const char* address) {
  if (!address) return 1;
  try {
    auto wide = LocaleToUtf16(address);
    return wide ? Q4170_DeleteArpEntryW(wide->c_str()) : 1;
  } catch (...) {
    return 1;
  }
}

}  // extern "C"
