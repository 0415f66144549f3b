// A kdrx handle on a board played by rxsim, for tests of the device
// functions (a user-boot board on a virtual LAN where namespaces can be
// made, else over loopback): the real socket path, rxsim's fault injection and its
// record of what arrived. The library state must be loaded (LoadedLibrary)
// for the board's whole life.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/library.h"
#include "kdrx/kdrx.h"
#include "lan/authentication.h"
#include "lan/socket_transport.h"
#include "netlab.h"
#include "rxsim_process.h"

namespace kdrx::testing {

enum class BoardMode { kNormal, kUserBoot };

class SimulatedBoard {
 public:
  explicit SimulatedBoard(BoardMode mode) {
    if (mode == BoardMode::kUserBoot && netlab::Unavailable().empty()) {
      OpenUserBootOnAVirtualLan();
    } else {
      process_ = std::make_unique<rxsim_testing::RxsimProcess>(
          std::vector<std::string>{"--mode", mode == BoardMode::kUserBoot ? "user-boot" : "normal"});
      const std::string address = "127.0.0.1:" + std::to_string(process_->port());
      if (mode == BoardMode::kNormal) {
        EXPECT_EQ(KD_RX_OpenByAddrA(&handle_, address.c_str(), KD_IF_LAN), KD_OK);
      } else {
        handle_ = OpenUserBootOnLoopback(address);
      }
    }
    process_->Received();  // the open's own traffic is not the test's
  }
  ~SimulatedBoard() {
    if (handle_) KD_RX_Close(handle_);
  }
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  KD_HANDLE handle() const { return handle_; }
  rxsim_testing::RxsimProcess& process() { return *process_; }

  // The requests that reached the board since the last call.
  std::vector<rxsim_testing::ReceivedLine> Requests() { return process_->ReceivedRequests(); }
  // Makes the board answer the next `count` requests of `command` with `fault`.
  void Fault(std::uint16_t command, unsigned count, const std::string& fault) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", command);
    process_->ControlOk("fault " + std::string(code) + " " + std::to_string(count) + " " + fault);
  }
  // Board memory as the board holds it, read and set behind the PC's back.
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t length) {
    const std::string hex = process_->ControlOk("read " + Hex32(address) + " " + std::to_string(length));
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
    process_->ControlOk("write " + Hex32(address) + " " + hex);
  }

 private:
  // The library's own user-boot open: the board starts in its boot
  // firmware without an address on a virtual LAN of its own, the library
  // answers its BOOTP request, connects and starts programming. Only the
  // open needs the PC's namespace: the connection works from anywhere.
  void OpenUserBootOnAVirtualLan() {
    lab_ = std::make_unique<netlab::Lab>();
    const int network = lab_->AddNetwork({"10.80.0.1/24"});
    process_ = std::make_unique<rxsim_testing::RxsimProcess>(
        rxsim_testing::InNetworkNamespace{lab_->AddHost(network)},
        std::vector<std::string>{"--bootp", "eth0", "--port", std::to_string(KD_RX_GetPortNumber())});
    netlab::ThreadInNamespace inPc(lab_->pc());
    EXPECT_EQ(KD_RX_OpenByAddrW(&handle_, u"10.80.0.50", KD_IF_LAN | KD_USER_BOOT), KD_OK);
  }
  // Where namespaces cannot be made: a handle as a user-boot open leaves
  // it (connection registered with KD_USER_BOOT, programming started), made
  // by hand over loopback.
  static KD_HANDLE OpenUserBootOnLoopback(const std::string& address) {
    int socket = 0;
    if (KD_LAN_Open(&socket, address) != KD_OK) {
      ADD_FAILURE() << "no connection to " << address;
      return nullptr;
    }
    EXPECT_EQ(KD_LAN_AuthServer(socket), KD_OK);
    DeviceEntry* entry = RegisterHandle(static_cast<std::uint32_t>(socket), KD_IF_LAN | KD_USER_BOOT);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(KD_RX_FLASH_Start(entry), KD_OK);
    return entry;
  }
  static std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
  }

  std::unique_ptr<netlab::Lab> lab_;  // only for a user-boot board on a virtual LAN
  std::unique_ptr<rxsim_testing::RxsimProcess> process_;
  KD_HANDLE handle_ = nullptr;
};

// The bytes 0, 1, 2, ... offset by `seed`, so that units differ.
inline std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 256);
  return bytes;
}

}  // namespace kdrx::testing
