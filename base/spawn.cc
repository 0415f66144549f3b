/*
 * Spawns a program with posix_spawn. SpawnOptions are turned into spawn attributes and file
 * actions, which SpawnSettings holds for the length of the call. Spawn builds a null-terminated
 * argv from copies of the arguments and reports either the child's pid or posix_spawn's error
 * number.
 */
#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace base {
namespace {

// posix_spawn's attributes and file actions, released on every path.
class SpawnSettings {
 public:
  explicit SpawnSettings(const SpawnOptions& options) {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    // The mask and default-signal sets take effect only with these two flags, so every signal the
    // caller caught or blocked is reset in the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attributes_, flags);
    // Closes every descriptor from 3 upward in the child only; the caller's own descriptors stay
    // open.
    if (options.onlyStandardDescriptors) ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    if (options.inputFromNull) ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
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

}  // namespace

Spawned Spawn(const std::string& path, std::span<const std::string> arguments, const SpawnOptions& options) {
  // posix_spawn takes char* const[]; copies keep the caller's strings const.
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const SpawnSettings settings(options);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so path is used as given. It returns the error number rather
  // than setting errno.
  const int error = ::posix_spawn(&pid, path.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
  if (error != 0) return {-1, error};
  return {pid, 0};
}

}  // namespace base
