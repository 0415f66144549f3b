// What a started program inherits, read from /proc while it sleeps.
#include "base/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> fds;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') fds.insert(std::stoi(entry->d_name));
    }
    ::closedir(dir);
  }
  return fds;
}

std::string StatusLine(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  }
  return {};
}

// Whether `signal` is set in a signal mask line of /proc/<pid>/status.
bool InMask(const std::string& hexMask, int signal) {
  return (std::stoull(hexMask, nullptr, 16) >> (signal - 1) & 1) != 0;
}

std::string Target(const std::string& link) {
  char buffer[256] = {};
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The child's argument vector. posix_spawn returns once the kernel has
// switched the child to the new program, which can be a moment before the
// arguments are in place: an empty read is tried again.
std::string CommandLine(pid_t pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!words.empty()) return words;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

void Reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The caller blocks one signal, ignores another and holds a descriptor
// without close-on-exec while it starts `sleep`.
class Spawn : public ::testing::Test {
 protected:
  void SetUp() override {
    leaked_ = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked_, 3);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask_), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &oldUsr2_), 0);
  }
  void TearDown() override {
    ::sigaction(SIGUSR2, &oldUsr2_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    if (leaked_ >= 0) ::close(leaked_);
  }

  pid_t Start(const base::SpawnOptions& options) {
    const std::vector<std::string> arguments{"sleep as named", "30"};
    const base::Spawned started = base::Spawn("/bin/sleep", arguments, options);
    EXPECT_EQ(started.error, 0);
    return started.pid;
  }

  int leaked_ = -1;
  sigset_t oldMask_{};
  struct sigaction oldUsr2_ {};
};

TEST_F(Spawn, AllOptionsDetachTheProgram) {
  const pid_t pid = Start({.newSession = true, .onlyStandardDescriptors = true, .inputFromNull = true});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(OpenDescriptors(pid), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(Target("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  EXPECT_FALSE(InMask(StatusLine(pid, "SigBlk"), SIGUSR1));
  EXPECT_FALSE(InMask(StatusLine(pid, "SigIgn"), SIGUSR2));
  Reap(pid);
}

TEST_F(Spawn, WithoutOptionsOnlyTheSignalsAreReset) {
  const pid_t pid = Start({});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), ::getsid(0));
  EXPECT_TRUE(OpenDescriptors(pid).contains(leaked_));
  EXPECT_EQ(Target("/proc/" + std::to_string(pid) + "/fd/0"), Target("/proc/self/fd/0"));
  EXPECT_FALSE(InMask(StatusLine(pid, "SigBlk"), SIGUSR1));
  EXPECT_FALSE(InMask(StatusLine(pid, "SigIgn"), SIGUSR2));
  // The arguments arrive as given, argv[0] included: no shell splits them.
  EXPECT_EQ(CommandLine(pid), std::string("sleep as named\0" "30\0", 18));
  Reap(pid);
}

TEST(SpawnFailure, MissingProgramGivesItsErrno) {
  const std::vector<std::string> arguments{"missing"};
  const base::Spawned started = base::Spawn("/nonexistent/program", arguments, {});
  EXPECT_EQ(started.pid, -1);
  EXPECT_EQ(started.error, ENOENT);
}

}  // namespace
