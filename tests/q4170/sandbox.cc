// Every Q4170 test process runs in a sandbox of its own, so that no test
// touches the user's settings or boards and tests running in parallel never
// share a store. The process makes a temporary folder, points
// XDG_CONFIG_HOME, XDG_STATE_HOME, USBQ4170_SIM_DIR and TMPDIR into it,
// takes C.UTF-8 as the locale and runs itself again there (the libraries
// read these when they load), then removes the folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sandbox.h"

namespace q4170test {

std::filesystem::path SandboxFolder() { return std::getenv(kSandboxVariable); }

int RunInSandbox(int argc, char** argv, const std::function<int(int&, char**)>& tests) {
  namespace fs = std::filesystem;
  if (std::getenv(kSandboxVariable)) return tests(argc, argv);

  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/q4170-test-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  ::setenv("USBQ4170_SIM_DIR", (folder + "/boards").c_str(), 1);
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  ::setenv(kSandboxVariable, folder.c_str(), 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);  // the A forms' charset
  fs::create_directories(folder + "/boards");
  fs::create_directories(folder + "/tmp");
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace q4170test
