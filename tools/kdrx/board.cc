/*
 * Turns a target as the user writes it into a Target and opens the board it names. ParseTarget
 * runs first: bare words are matched whole, and otherwise the text is split at the first colon
 * into a scheme and the rest; malformed text raises UsageError carrying kTargetHelp. Board's
 * constructor maps each Kind to interface flags for KD_RX_OpenByAddrA or KD_RX_OpenByPIA. On
 * failure it reads errno straight after the open and throws a Failure whose hint comes from Hint.
 * The Board owns the handle and closes it in its destructor.
 */
#include "board.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "failure.h"

namespace kdrxtool {

// Appended to every bad-target message, so each parse error lists all the accepted forms.
const char* const kTargetHelp =
    "Targets:\n"
    "  lan:ADDR[:PORT]   the board at an IPv4 address or host name (port 49152 by default)\n"
    "  lan               the first board on the LAN that authenticates (searches the LAN)\n"
    "  usb:SERIAL        the USB board with that serial number\n"
    "  usb               the first USB board\n"
    "  pi:UUID/NUMBER    the first board with that product type and device number\n"
    "                    (either may be left empty: pi:/7, pi:UUID)\n"
    "  boot:ADDR[/MASK]  a LAN board waiting in user-boot mode, given ADDR (needs root or\n"
    "                    CAP_NET_BIND_SERVICE)\n"
    "  boot:dhcp         the same, with an address leased from the network's DHCP server\n"
    "  boot-usb          the first USB board, opened in user-boot mode\n";

namespace {

// Being noreturn lets ParseTarget's branches end at a call with no return after it, including the
// final unknown-kind case.
[[noreturn]] void BadTarget(const std::string& text, const std::string& why) {
  throw UsageError("bad target '" + text + "': " + why + "\n" + kTargetHelp);
}

}  // namespace

Target ParseTarget(const std::string& text) {
  Target target;
  target.text = text;
  if (text == "lan" || text == "usb" || text == "boot-usb") {
    target.kind = text == "lan" ? Target::Kind::kLan : text == "usb" ? Target::Kind::kUsb : Target::Kind::kBootUsb;
    return target;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) BadTarget(text, "unknown form");
  const std::string scheme = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (scheme == "lan" || scheme == "usb") {
    // "usb:" and "lan:" are refused, while bare "usb" and "lan" were accepted above and mean the
    // first board.
    if (rest.empty()) BadTarget(text, "nothing after ':'");
    target.kind = scheme == "lan" ? Target::Kind::kLan : Target::Kind::kUsb;
    target.id = rest;
    return target;
  }
  if (scheme == "boot") {
    if (rest.empty()) BadTarget(text, "give an address (boot:ADDR[/MASK]) or boot:dhcp");
    target.kind = Target::Kind::kBootLan;
    // "boot:dhcp" leaves id empty, which the constructor passes as null; any other text is kept as
    // the address.
    if (rest != "dhcp") target.id = rest;
    return target;
  }
  // "pi:UUID/7" gives the type UUID and number 7. "pi:/7" leaves the type empty, "pi:UUID" leaves
  // the number 0, and "pi:" alone is accepted with both empty. The type text is not checked here.
  if (scheme == "pi") {
    target.kind = Target::Kind::kProductInfo;
    const auto slash = rest.find('/');
    target.productType = rest.substr(0, slash);
    if (slash != std::string::npos) {
      const std::string number = rest.substr(slash + 1);
      if (!number.empty()) {
        // from_chars refuses a sign or a value too large for uint32. The end check refuses
        // trailing text, so "pi:X/7a" is an error.
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), target.deviceNumber);
        if (error != std::errc() || end != number.data() + number.size())
          BadTarget(text, "the device number must be a decimal number");
      }
    }
    return target;
  }
  BadTarget(text, "unknown kind '" + scheme + "'");
}

namespace {

// The checks run in order and the first match wins. If none applies, the empty hint adds nothing
// to the Failure. The address hint adds strerror text only when errno was set.
std::string Hint(const Target& target, KD_STATUS status, int error) {
  using Kind = Target::Kind;
  const bool onUsb = target.kind == Kind::kUsb || target.kind == Kind::kBootUsb;
  if (onUsb && error == EACCES)
    return "a USB board was found but this user may not open it: install the udev rule "
           "(sudo cp packaging/udev/70-brindlemar-rx.rules /etc/udev/rules.d/, then replug the board)";
  if (target.kind == Kind::kBootLan && (error == EACCES || error == EPERM))
    return "opening a board in user-boot mode serves BOOTP/DHCP on UDP ports 67 and 68: run as root or "
           "give the program the capability (sudo setcap cap_net_bind_service+ep \"$(command -v kdrx)\")";
  if (status == KD_AUTH_REJECTED)
    return "the board refused the password: give the board's password with --password-file FILE or the "
           "environment variable KDRX_PASSWORD";
  if (status == KD_DEVICE_NOT_FOUND && onUsb) return "no USB board was found: is it plugged in?";
  if (target.kind == Kind::kLan && !target.id.empty() && (status == KD_SOCKET_ERROR || status == KD_TIMEOUT))
    return "no board answered at " + target.id + (error ? std::string(" (") + std::strerror(error) + ")" : "");
  return {};
}

}  // namespace

Board::Board(const Target& target) {
  using Kind = Target::Kind;
  const char* id = target.id.empty() ? nullptr : target.id.c_str();
  // Cleared so that a value left by an earlier call is not taken for the open's error. It is read
  // at once after the switch, before any other call can change it.
  errno = 0;
  KD_STATUS status = KD_OK;
  switch (target.kind) {
    case Kind::kLan:
      // Without an address, KD_UPDATE_LIST is added so the LAN is searched. With an address, no
      // search is made.
      status = KD_RX_OpenByAddrA(&handle_, id, KD_IF_LAN | (id ? 0u : KD_UPDATE_LIST));
      break;
    case Kind::kUsb:
      status = KD_RX_OpenByAddrA(&handle_, id, KD_IF_USB);
      break;
    case Kind::kBootLan:
      status = KD_RX_OpenByAddrA(&handle_, id, KD_IF_LAN | KD_USER_BOOT);
      break;
    case Kind::kBootUsb:
      // "boot-usb" never carries an id, so the first USB board is opened.
      status = KD_RX_OpenByAddrA(&handle_, nullptr, KD_IF_USB | KD_USER_BOOT);
      break;
    case Kind::kProductInfo:
      // A product-info target searches both USB and LAN with a list update. Empty fields pass null
      // and 0 for "any".
      status = KD_RX_OpenByPIA(&handle_, target.productType.empty() ? nullptr : target.productType.c_str(),
                               target.deviceNumber, KD_IF_USB | KD_IF_LAN | KD_UPDATE_LIST);
      break;
  }
  const int error = errno;
  if (status != KD_OK) {
    // Clears whatever the failed open left in the handle before the Failure is thrown.
    handle_ = nullptr;
    throw Failure("cannot open " + target.text, status, Hint(target, status, error));
  }
}

// Closes only a handle that was opened.
Board::~Board() {
  if (handle_) KD_RX_Close(handle_);
}

}  // namespace kdrxtool
