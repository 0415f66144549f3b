// The driver of the KDU channels on libusb (usbfs on Linux): the devices of
// the class are those whose vendor and product IDs are in the [USB]
// DeviceIDs setting, named "usb:<bus>-<port chain>:1.0" after interface 0;
// a reader per channel keeps bulk-IN transfers in flight and holds what
// arrives in a buffer sized by the receive parameters (value 0: buffer
// bytes, value 3: bytes per transfer; values 1 and 2 are kept and unused).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "usb/backend.h"

namespace kdrx::usb {

using DeviceId = std::pair<std::uint16_t, std::uint16_t>;  // vendor, product

// Null when libusb cannot be started (no USB on this system).
std::unique_ptr<Backend> MakeLibusbBackend(std::vector<DeviceId> deviceIds);

}  // namespace kdrx::usb
