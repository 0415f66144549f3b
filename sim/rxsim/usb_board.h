// A board as its USB interface controller presents it: descriptors, the
// vendor requests with the configuration EEPROM and the registers, and the
// bulk pipes — the command protocol on OUT 0x01 / IN 0x83 (answers of odd
// length padded to even length) and the sub channel on OUT 0x02 / IN 0x84.
// Independent of how the USB requests reach it (see usb_testbed.h).
// Thread-safe: requests, the control interface and delayed answers may
// arrive on different threads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "board_model.h"
#include "command_codes.h"
#include "fault_plan.h"
#include "reception_log.h"

namespace rxsim {

struct UsbIdentity {
  std::uint16_t vendorId = rxwire::kBoardVendorId;
  std::uint16_t productId = rxwire::kBoardProductId;
  std::uint16_t release = rxwire::kBoardReleaseNumber;
  std::string serial = "RX000001";  // string descriptor and EEPROM serial area, at most 8 characters
  bool serialErased = false;        // the EEPROM serial area reads all 0xFF
  bool highSpeed = true;
  bool selfPowered = false;
  bool remoteWakeup = false;
  std::uint8_t maxPower = 250;  // units of 2 mA
  bool accessDenied = false;    // its device node refuses to be opened (no udev rule)
  bool foreign = false;         // not a board: descriptors only, every request stalls
};

inline constexpr std::uint8_t kCommandOutEndpoint = 0x01;
inline constexpr std::uint8_t kSubOutEndpoint = 0x02;
inline constexpr std::uint8_t kCommandInEndpoint = 0x83;
inline constexpr std::uint8_t kSubInEndpoint = 0x84;
inline constexpr std::size_t kEepromSize = 0x2000;

struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};
SetupPacket DecodeSetup(std::span<const std::uint8_t, 8> bytes);

// The device descriptor followed by the configuration descriptor with its
// interface and endpoints, as sysfs "descriptors" holds them.
std::vector<std::uint8_t> BuildDescriptors(const UsbIdentity& identity);

class UsbBoard {
 public:
  // `board`, `faults` and `log` may be shared with the board's other
  // transports; a foreign device has none.
  UsbBoard(const UsbIdentity& identity, BoardModel* board, FaultPlan* faults, ReceptionLog* log);
  ~UsbBoard();
  UsbBoard(const UsbBoard&) = delete;
  UsbBoard& operator=(const UsbBoard&) = delete;

  const UsbIdentity& identity() const { return identity_; }

  // One control transfer: the data for an IN request (at most setup.length
  // bytes), an empty vector for an OUT request; nullopt stalls it.
  std::optional<std::vector<std::uint8_t>> Control(const SetupPacket& setup, std::span<const std::uint8_t> dataOut);
  // Data the PC sent on a bulk OUT endpoint; false for an unknown endpoint.
  bool BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data);
  // Takes up to `max` bytes waiting on a bulk IN endpoint.
  std::vector<std::uint8_t> TakeIn(std::uint8_t endpoint, std::size_t max);
  bool HasIn(std::uint8_t endpoint) const;
  bool IsEndpoint(std::uint8_t endpoint) const;
  // Called, without the board's lock, whenever bytes become ready on an IN
  // endpoint (possibly on another thread).
  void SetInReady(std::function<void()> listener);
  // A device reset: pending bytes and half-received requests go.
  void Reset();

  // Bytes the board sends of its own accord on the sub channel (IN 0x84).
  void SendSub(std::span<const std::uint8_t> bytes);

  // For the control interface: the EEPROM contents, and a fault that makes
  // the next `count` EEPROM writes leave the EEPROM unchanged.
  std::vector<std::uint8_t> ReadEeprom(std::size_t address, std::size_t length) const;
  void IgnoreEepromWrites(unsigned count);

 private:
  std::optional<std::vector<std::uint8_t>> StandardRequest(const SetupPacket& setup);
  std::optional<std::vector<std::uint8_t>> VendorRequest(const SetupPacket& setup, std::span<const std::uint8_t> data);
  bool WriteEeprom(std::size_t address, std::span<const std::uint8_t> bytes);  // caller holds the lock
  void TakeCommandBytes(std::span<const std::uint8_t> data);
  void Queue(std::uint8_t endpoint, std::span<const std::uint8_t> bytes);
  void NotifyInReady();

  const UsbIdentity identity_;
  BoardModel* board_;
  FaultPlan* faults_;
  ReceptionLog* log_;

  mutable std::mutex mutex_;
  std::deque<std::uint8_t> commandIn_;
  std::deque<std::uint8_t> subIn_;
  std::vector<std::uint8_t> pendingRequest_;  // OUT bytes not yet a whole request
  std::vector<std::size_t> pendingReads_;     // transfer sizes that brought them
  std::array<std::uint8_t, kEepromSize> eeprom_;
  std::array<std::uint8_t, 256> registers_{};
  bool eepromWritable_ = false;
  unsigned ignoredEepromWrites_ = 0;
  std::function<void()> inReady_;

  // Answers held back by a delay fault.
  std::mutex delayedMutex_;
  std::condition_variable delayedChanged_;
  bool stopping_ = false;
  std::vector<std::jthread> delayed_;
};

}  // namespace rxsim
