// Simulated USB devices for programs that use the real libusb: a umockdev
// test bed (a private sysfs tree and device nodes) in which each device's
// node is served by an ioctl handler that plays the kernel's usbfs for one
// UsbBoard — URBs submitted, reaped and discarded as the kernel does.
//
// The test bed lives in a temporary folder; programs reach it when they run
// under umockdev's preload library (umockdev-wrapper) with UMOCKDEV_DIR set
// to that folder. Devices sit on bus 1, ports 1, 2, ... in the order added.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "usb_board.h"

namespace rxsim {

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Puts the board on the next port. The board must outlive the test bed.
  void Add(UsbBoard& board);
  // The folder to put in UMOCKDEV_DIR.
  const std::string& folder() const { return folder_; }

 private:
  class Device;
  struct GlibState;
  std::unique_ptr<GlibState> glib_;
  std::string folder_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace rxsim
