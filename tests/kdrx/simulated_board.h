// A kdrx handle on a board played by rxsim, for tests of the device
// functions: the real socket path (a user-boot board: the real USB path
// through umockdev, where the library's own user-boot open needs neither
// network namespaces nor root), rxsim's fault injection and its record of
// what arrived. The library state must be loaded (LoadedLibrary) for the
// board's whole life.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "core/library.h"
#include "kdrx/kdrx.h"
#include "rxsim_process.h"

namespace kdrx::testing {

enum class BoardMode { kNormal, kUserBoot };

class SimulatedBoard {
 public:
  // A user-boot board is reached on USB (the program runs under
  // umockdev-wrapper, see usb_boards.h), a normal one on the LAN.
  explicit SimulatedBoard(BoardMode mode)
      : process_(mode == BoardMode::kUserBoot ? std::vector<std::string>{"--mode", "user-boot", "--usb", "on"}
                                              : std::vector<std::string>{"--mode", "normal"}) {
    if (mode == BoardMode::kNormal) {
      const std::string address = "127.0.0.1:" + std::to_string(process_.port());
      EXPECT_EQ(KD_RX_OpenByAddrA(&handle_, address.c_str(), KD_IF_LAN), KD_OK);
    } else {
      usbFolder_ = process_.ControlOk("usb");
      setenv("UMOCKDEV_DIR", usbFolder_.c_str(), 1);
      // The library's own user-boot open: the board is found on USB and
      // programming is started.
      EXPECT_EQ(KD_RX_OpenByAddrW(&handle_, nullptr, KD_IF_USB | KD_USER_BOOT), KD_OK);
    }
    process_.Received();  // the open's own traffic is not the test's
  }
  ~SimulatedBoard() {
    if (handle_) KD_RX_Close(handle_);
    if (!usbFolder_.empty()) unsetenv("UMOCKDEV_DIR");
  }
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  KD_HANDLE handle() const { return handle_; }
  rxsim_testing::RxsimProcess& process() { return process_; }

  // The requests that reached the board since the last call.
  std::vector<rxsim_testing::ReceivedLine> Requests() { return process_.ReceivedRequests(); }
  // Makes the board answer the next `count` requests of `command` with `fault`.
  void Fault(std::uint16_t command, unsigned count, const std::string& fault) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", command);
    process_.ControlOk("fault " + std::string(code) + " " + std::to_string(count) + " " + fault);
  }
  // Board memory as the board holds it, read and set behind the PC's back.
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t length) {
    const std::string hex = process_.ControlOk("read " + Hex32(address) + " " + std::to_string(length));
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }
  void SetMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : bytes) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0xF];
    }
    process_.ControlOk("write " + Hex32(address) + " " + hex);
  }

 private:
  static std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
  }

  rxsim_testing::RxsimProcess process_;
  std::string usbFolder_;
  KD_HANDLE handle_ = nullptr;
};

// The bytes 0, 1, 2, ... offset by `seed`, so that units differ.
inline std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 256);
  return bytes;
}

}  // namespace kdrx::testing
