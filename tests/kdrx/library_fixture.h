// Loads the library state for one test with a given KD_RX.ini text (or with
// no settings file at all) and unloads it afterwards.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/library.h"
#include "device/open_close.h"
#include "core/user_log.h"
#include "lan/lan_channel.h"

namespace kdrx::testing {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::optional<std::string>& iniText = std::nullopt) {
    char pattern[] = "/tmp/kdrx-ini-XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    if (fd >= 0) close(fd);
    if (iniText) {
      std::ofstream(path_) << *iniText;
    } else {
      unlink(path_.c_str());  // KDRX_INI then names a missing file: defaults
    }
    setenv("KDRX_INI", path_.c_str(), 1);
    log::Disable();
    log::Clear();
    Load();
  }
  ~LoadedLibrary() {
    Unload();
    unsetenv("KDRX_INI");
    unlink(path_.c_str());
    log::Disable();
    log::Clear();
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  Library& state() { return TheLibrary(); }

 private:
  std::string path_;
};

// A connected socket whose peer has already gone, so closing it completes
// at once: stands in for a LAN channel in tests of the device table.
inline int SocketWithClosedPeer() {
  int fds[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  close(fds[1]);
  return fds[0];
}

inline DeviceEntry* RegisterLanEntry() {
  return RegisterHandle(std::make_unique<lan::LanChannel>(SocketWithClosedPeer()), KD_IF_LAN);
}

}  // namespace kdrx::testing
