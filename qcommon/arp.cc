#include "arp.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "base/spawn.h"
#include "qcommon/qcommon.h"
#include "text.h"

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
  // The tool starts with default signal handling whatever the calling
  // program blocked or caught, and reads nothing from its terminal.
  const base::Spawned child = base::Spawn(command.front(), command, {.inputFromNull = true});
  if (child.pid < 0) return 1;
  AwaitOrRelease(child.pid, wait);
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
