// rxsim's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth.h"
#include "board_model.h"
#include "lan_presence.h"
#include "net.h"
#include "usb_board.h"
#include "wire.h"

namespace rxsim {

// An extra board that only exists on USB, with its own board model.
struct ExtraUsbBoard {
  UsbIdentity usb;
  std::uint16_t mode = rxwire::kModeNormal;
};

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = rxwire::kDefaultCommandPort;
  std::optional<Endpoint> connectTo;
  bool connectOnce = false;
  HelloKind hello = HelloKind::kRxBoard;
  AuthSettings auth;
  BoardIdentity identity;
  // Answers discovery broadcasts on this UDP port (every interface); 0: off.
  std::uint16_t discoveryPort = 0;
  DiscoveryReplyKind discoveryReply = DiscoveryReplyKind::kFull;
  // An empty datagram before each discovery reply and BOOTP request.
  bool emptyDatagramFirst = false;
  // Starts without an address and asks for one with BOOTP on this interface.
  std::optional<BootpSettings> bootp;
  // USB: this board served in a umockdev test bed, more boards beside it
  // and devices that are not boards.
  std::optional<UsbIdentity> usb;
  std::vector<ExtraUsbBoard> extraUsbBoards;
  std::vector<UsbIdentity> foreignUsbDevices;
  bool verbose = false;
  bool showHelp = false;
};

// Parses argv; on a usage error returns nullopt and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);
std::string HelpText();

}  // namespace rxsim
