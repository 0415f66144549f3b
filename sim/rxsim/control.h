// The control interface for tests and for a developer at a terminal: one
// command per line on stdin, the reply on stdout. The first reply line
// starts with "ok" or "error"; commands that list things answer
// "ok lines=N" and then N more lines. `help` lists the commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_model.h"
#include "fault_plan.h"
#include "lan_presence.h"
#include "reception_log.h"
#include "sub_channel.h"
#include "usb_board.h"

namespace rxsim {

struct ControlContext {
  BoardModel& board;
  FaultPlan& faults;
  ReceptionLog& log;
  SubChannel& subChannel;
  std::uint16_t commandPort = 0;
  std::uint16_t subChannelPort = 0;
  const DiscoveryResponder* discovery = nullptr;  // null: not answering discovery
  const BootpClient* bootp = nullptr;             // null: not started without an address
  // The board on USB (--usb) and the umockdev test bed folder; none without.
  UsbBoard* usb = nullptr;
  std::string usbFolder;
};

class ControlInterpreter {
 public:
  explicit ControlInterpreter(const ControlContext& context) : context_(context) {}

  std::vector<std::string> Execute(std::string_view line);
  bool quitRequested() const { return quit_; }

  static const std::vector<std::string>& HelpLines();

 private:
  // The sub channel the board sends on: the TCP one while a PC has it
  // connected, else the USB pipe when the board is on USB.
  bool SendOnSubChannel(std::span<const std::uint8_t> bytes, std::string& reason);

  ControlContext context_;
  bool quit_ = false;
  std::uint16_t nextUsbRecordId_ = 1;
};

}  // namespace rxsim
