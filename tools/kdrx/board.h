// Targets as the user names them ("lan:10.0.0.5:49152", "usb", "pi:UUID/7",
// "boot:dhcp", ...) and the open board they stand for.
#pragma once

#include <cstdint>
#include <string>

#include "kdrx/kdrx.h"

namespace kdrxtool {

struct Target {
  enum class Kind { kLan, kUsb, kProductInfo, kBootLan, kBootUsb };
  Kind kind = Kind::kLan;
  std::string id;               // address, serial, "a.b.c.d[/mask]"; empty: the first board / DHCP
  std::string productType;      // pi: the UUID text, empty for any
  std::uint32_t deviceNumber = 0;  // pi: 0 for any
  std::string text;             // as the user wrote it, for messages
};

// Parses a target; throws UsageError with the accepted forms otherwise.
Target ParseTarget(const std::string& text);

// The accepted forms, for --help.
extern const char* const kTargetHelp;

// An open board, closed when the object goes.
class Board {
 public:
  // Opens the target; throws Failure with the status and a hint.
  explicit Board(const Target& target);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  KD_HANDLE handle() const { return handle_; }
  bool userBoot() const { return (KD_RX_GetInterfaceType(handle_) & KD_USER_BOOT) != 0; }
  bool usb() const { return (KD_RX_GetInterfaceType(handle_) & KD_IF_USB) != 0; }

 private:
  KD_HANDLE handle_ = nullptr;
};

}  // namespace kdrxtool
