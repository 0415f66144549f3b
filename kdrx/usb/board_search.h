// Finding the boards among the devices of the class: the device
// descriptor of a driver channel, the board test the opens make of each
// device, the serial numbers for the listings; and the reads with a cancel
// event of the USB sub channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kdrx/kdrx.h"

namespace kdrx::usb {

inline constexpr std::uint32_t kSerialUnits = 9;

struct DeviceIdentity {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t release = 0;
};

// The device descriptor of an open channel; the status explains a failure
// (1: no channel, 4: the request failed).
KD_STATUS ReadIdentity(std::uint32_t index, DeviceIdentity& identity);

// A channel that closes itself unless it is kept.
class ChannelGuard {
 public:
  explicit ChannelGuard(std::uint32_t index) : index_(index) {}
  ~ChannelGuard();
  ChannelGuard(const ChannelGuard&) = delete;
  ChannelGuard& operator=(const ChannelGuard&) = delete;
  std::uint32_t index() const { return index_; }
  std::uint32_t Keep() { return std::exchange(index_, 0); }

 private:
  std::uint32_t index_;
};

// Why the searches found nothing, for the thread's last error.
struct SearchRecord {
  bool accessRefused = false;
  void Note();
  void Finish() const;
};

enum class BoardTest { kBoard, kNext };

// The board test of the opens: channel, descriptor, vendor, product and
// release number, each logged. On kBoard, `index` is the open channel.
BoardTest TestBoard(std::uint32_t member, SearchRecord& record, std::uint32_t& index);

// The number of devices of the class, or nullopt with `status` saying why.
std::optional<std::uint32_t> CountInterfaces(KD_STATUS& status);

// The serial number in a list entry of kSerialUnits units.
std::u16string SerialOf(const char16_t* units);

}  // namespace kdrx::usb
