// One RX board: its identity, operation mode, memories and I/O functions,
// and the meaning of every command of the command protocol. The protocol
// modules (command sessions, sub channel, control interface, later discovery
// and USB) all act on one BoardModel; it serialises them with one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_reply.h"
#include "flash_memory.h"
#include "peripherals.h"
#include "product_info.h"

namespace rxsim {

struct BoardIdentity {
  std::uint16_t mode = rxwire::kModeNormal;
  std::uint32_t firmwareVersion = 0x00010000;
  std::uint32_t hardwareStatus = 0;
  ProductType productType{};
  std::uint32_t deviceNumber = 1;
};

class BoardModel {
 public:
  // The product information record lives as a record log in this run of
  // data-flash blocks (DB10..DB11); the newest record is the last unit that
  // is not blank.
  static constexpr unsigned kProductInfoFirstBlock = 48;
  static constexpr unsigned kProductInfoBlockCount = 2;
  static constexpr std::size_t kEventSettingSize = 104;

  explicit BoardModel(const BoardIdentity& identity);

  // Carries out one command other than the authentication exchange.
  CommandReply Execute(const CommandRequest& request);
  // The PC's connection ended: event notification and flash programming end with it.
  void EndSession();

  std::uint16_t mode() const;
  void SetMode(std::uint16_t mode);
  bool eventNotificationOn() const;
  ProductInfoRecord productInfo() const;

  // Memory access for the control interface: RAM, code flash and data flash
  // (a blank data-flash unit reads as 0xFF). Writes set bytes exactly,
  // without the flash rules. nullopt / false when the range leaves one area.
  std::optional<std::vector<std::uint8_t>> ReadMemory(std::uint32_t address, std::uint32_t length) const;
  bool WriteMemory(std::uint32_t address, std::span<const std::uint8_t> data);
  bool EraseBlock(unsigned blockNumber);
  bool InjectSerial(std::uint16_t channel, std::span<const std::uint8_t> data);
  // "mode=0x1001 notify=off programming=off ..."
  std::string DescribeState() const;

 private:
  CommandReply ExecuteLocked(const CommandRequest& request);
  CommandReply ReadFlashUnit(const CommandRequest& request) const;
  CommandReply WriteFlashUnit(const CommandRequest& request);
  CommandReply EraseFlashBlock(std::uint16_t blockNumber);
  CommandReply ReadDataFlashUnit(std::uint32_t address) const;
  CommandReply WriteDataFlashUnit(std::uint32_t address, std::span<const std::uint8_t> data);
  CommandReply CheckBlank(std::uint32_t address) const;
  void ResetFunctions();

  mutable std::mutex mutex_;
  BoardIdentity identity_;
  Ram ram_;
  CodeFlash codeFlash_;
  DataFlash dataFlash_;
  TimerUnit timer_;
  DaConverter daConverter_;
  SoftwareCounters counters_;
  SerialChannels serial_;
  Ports ports_;
  std::vector<std::uint8_t> eventSetting_ = std::vector<std::uint8_t>(kEventSettingSize, 0);
  bool eventNotification_ = false;
  bool programming_ = false;
  std::uint32_t initializeValue_ = 0;
};

}  // namespace rxsim
