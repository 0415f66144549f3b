// Boards on USB for a test: rxsim serves them in a umockdev test bed (see
// rxsim --help, "USB"), and this process, which runs under
// umockdev-wrapper, is pointed at that test bed, so the library reaches
// them through the real libusb and usbfs requests. Make it before the
// library state and drop it after.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rxsim_process.h"

namespace kdrx::testing {

class UsbBoards {
 public:
  explicit UsbBoards(std::vector<std::string> arguments) : process_(std::move(arguments)) {
    setenv("UMOCKDEV_DIR", process_.ControlOk("usb").c_str(), 1);
  }
  ~UsbBoards() { unsetenv("UMOCKDEV_DIR"); }
  UsbBoards(const UsbBoards&) = delete;
  UsbBoards& operator=(const UsbBoards&) = delete;

  // The board that --usb serves (the one the control commands steer).
  rxsim_testing::RxsimProcess& process() { return process_; }

 private:
  rxsim_testing::RxsimProcess process_;
};

// Runs as the user "nobody" while it lives when the test runs as root (whom
// no file mode refuses), so that a node without access rights refuses the
// open as it refuses an ordinary user.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() : wasRoot_(geteuid() == 0) {
    if (wasRoot_ && seteuid(kNobody) != 0) wasRoot_ = false;
  }
  ~AsOrdinaryUser() {
    if (wasRoot_ && seteuid(0) != 0) std::abort();
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  bool wasRoot_;
};

}  // namespace kdrx::testing
