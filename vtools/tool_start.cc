#include "tool_start.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "base/spawn.h"

namespace vtools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExeSuffix = ".exe";

bool EndsWithExe(std::string_view name) {
  if (name.size() <= kExeSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExeSuffix.size());
  return std::equal(tail.begin(), tail.end(), kExeSuffix.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// True once `pid` has ended and is reaped (or is no child of ours).
bool Reap(pid_t pid) {
  for (;;) {
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    if (ended == pid) return true;
    if (ended == 0) return false;
    if (errno != EINTR) return true;
  }
}

}  // namespace

fs::path OwnProgramPath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < commandLine.size()) {
    const std::size_t begin = commandLine.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    std::size_t end = commandLine.find(' ', begin);
    if (end == std::string_view::npos) end = commandLine.size();
    words.emplace_back(commandLine.substr(begin, end - begin));
    at = end;
  }
  return words;
}

std::optional<fs::path> FindToolFile(const fs::path& folder, std::string_view fileName) {
  if (fileName.empty()) return std::nullopt;
  const fs::path exact = folder / fileName;
  if (Exists(exact)) return exact;
  if (EndsWithExe(fileName)) {
    const fs::path bare = folder / fileName.substr(0, fileName.size() - kExeSuffix.size());
    if (Exists(bare)) return bare;
  }
  return std::nullopt;
}

StartedTool StartTool(const fs::path& folder, std::string_view commandLine) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  // Without the launcher's folder (no /proc) a bare name would mean the
  // current folder's file: start nothing rather than something else.
  if (words.empty() || folder.empty()) return {-1, ENOENT};
  const std::optional<fs::path> file = FindToolFile(folder, words.front());
  if (!file) return {-1, ENOENT};
  // A session of its own: the tool stays when the launcher or the terminal
  // it was started from goes. Nothing of the launcher's beyond the standard
  // descriptors, even one that a library opened without close-on-exec.
  const base::Spawned started =
      base::Spawn(file->string(), words, {.newSession = true, .onlyStandardDescriptors = true});
  return {started.pid, started.error};
}

ChildReaper::ChildReaper(QObject* parent) : QObject(parent) {
  poll_.setInterval(1000);
  connect(&poll_, &QTimer::timeout, this, &ChildReaper::ReapEnded);
}

ChildReaper::~ChildReaper() {
  // Tools still running are left to run; the system reaps them once the
  // launcher has ended.
  for (auto& [pid, child] : children_) Forget(child);
}

void ChildReaper::Watch(pid_t pid) {
  Child child;
  child.pidfd = base::FileDescriptor(OpenPidfd(pid));  // close-on-exec
  if (child.pidfd.valid()) {
    // A process descriptor becomes readable when the process ends.
    child.notifier = new QSocketNotifier(child.pidfd.get(), QSocketNotifier::Read, this);
    connect(child.notifier, &QSocketNotifier::activated, this, &ChildReaper::ReapEnded);
  } else if (!poll_.isActive()) {
    poll_.start();
  }
  children_.emplace(pid, std::move(child));
  // A tool that ended before it was watched is reaped now.
  ReapEnded();
}

void ChildReaper::Forget(Child& child) {
  if (child.notifier) {
    // Possibly the sender of the signal being handled: deleted once it returns.
    child.notifier->setEnabled(false);
    child.notifier->deleteLater();
    child.notifier = nullptr;
  }
  child.pidfd.Reset();
}

void ChildReaper::ReapEnded() {
  bool anyWithoutPidfd = false;
  for (auto it = children_.begin(); it != children_.end();) {
    if (Reap(it->first)) {
      Forget(it->second);
      it = children_.erase(it);
    } else {
      anyWithoutPidfd = anyWithoutPidfd || !it->second.pidfd.valid();
      ++it;
    }
  }
  if (!anyWithoutPidfd) poll_.stop();
}

}  // namespace vtools
