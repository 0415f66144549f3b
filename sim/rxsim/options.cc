/*
 * Turns the simulator's command-line arguments into an Options value and supplies the matching
 * usage text. ParseOptions walks the arguments once, takes each option's value from the next
 * argument, and stops at the first bad one with a message in `error`. Small helpers parse keys,
 * modes, MAC addresses and USB specs, returning nullopt or false on bad input. Some settings are
 * combined only after the loop: the authentication key is chosen from the password, the two
 * derivation texts and the default key, and the BOOTP settings collect the MAC, the server name
 * and the empty-datagram flag, so those options may come in any order.
 */
#include "options.h"

#include <charconv>
#include <cstdio>

#include "base/number.h"
#include "command_codes.h"

namespace rxsim {
namespace {

// The product type a simulated board reports unless told otherwise.
constexpr char kDefaultProductType[] = "5c0e7a42-3b1d-4e8f-9a26-7d41c3b5e019";

using base::ParseNumber;

// Takes exactly as many bytes as AuthKey holds; bad hex, or a string with more or fewer digits,
// gives nullopt.
std::optional<AuthKey> ParseKey(std::string_view hex) {
  AuthKey key{};
  auto bytes = base::ParseHexBytes(hex);
  if (!bytes || bytes->size() != key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Names map to the rxwire mode constants; anything else must be a number that fits 16 bits, so
// "0x100F" or "4111" pass while "0x10000" is rejected.
std::optional<std::uint16_t> ParseMode(std::string_view text) {
  if (text == "normal") return rxwire::kModeNormal;
  if (text == "flash") return rxwire::kModeFlash;
  if (text == "user-boot") return rxwire::kModeUserBoot;
  if (auto number = ParseNumber(text); number && *number <= 0xFFFF) return static_cast<std::uint16_t>(*number);
  return std::nullopt;
}

// "serial=RX000002,release=0x0100,speed=full,mode=flash,...": the USB
// identity of a board; `mode` only where the board has its own model.
bool ParseUsbSpec(std::string_view spec, UsbIdentity& usb, std::uint16_t* mode, std::string& error) {
  // "on" alone keeps every default of the UsbIdentity passed in.
  if (spec == "on") return true;
  // Each comma-separated item is split at its first '='. An item without '=' has an empty value,
  // and an empty item, as from ",,", has an empty key and ends in the unknown-item error; a
  // trailing comma just ends the loop.
  while (!spec.empty()) {
    std::size_t comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    std::size_t equals = item.find('=');
    std::string_view key = item.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    // Parses the item's value as a number up to limit; on failure it writes the message into error
    // and returns nullopt, and the caller then returns false.
    auto number = [&](std::uint32_t limit) -> std::optional<std::uint32_t> {
      auto parsed = ParseNumber(value);
      if (!parsed || *parsed > limit) error = "USB " + std::string(key) + ": bad number " + std::string(value);
      return parsed && *parsed <= limit ? parsed : std::nullopt;
    };
    // A serial longer than 8 characters matches no branch and ends in the unknown-item error, as
    // do speed values other than high and full.
    if (key == "serial" && value.size() <= 8) {
      usb.serial = value;
    } else if (key == "erased-serial") {
      // Flag items ignore any value: "self-powered=0" still sets the flag, and the same holds for
      // the other flags below.
      usb.serialErased = true;
    } else if (key == "release" || key == "vendor" || key == "product") {
      auto parsed = number(0xFFFF);
      if (!parsed) return false;
      (key == "release" ? usb.release : key == "vendor" ? usb.vendorId : usb.productId) =
          static_cast<std::uint16_t>(*parsed);
    } else if (key == "speed" && (value == "high" || value == "full")) {
      usb.highSpeed = value == "high";
    } else if (key == "max-power") {
      // max-power is one byte (units of 2 mA per the help text), so at most 255.
      auto parsed = number(0xFF);
      if (!parsed) return false;
      usb.maxPower = static_cast<std::uint8_t>(*parsed);
    } else if (key == "self-powered") {
      usb.selfPowered = true;
    } else if (key == "remote-wakeup") {
      usb.remoteWakeup = true;
    } else if (key == "denied") {
      usb.accessDenied = true;
    } else if (key == "mode" && mode) {
      auto parsed = ParseMode(value);
      if (!parsed) {
        error = "USB mode: expected normal, flash, user-boot or a number";
        return false;
      }
      *mode = *parsed;
    } else {
      // Also reached by a known key with a value it refuses, so the message quotes the whole item.
      error = "USB: unknown or malformed item '" + std::string(item) + "'";
      return false;
    }
  }
  return true;
}

std::optional<MacAddress> ParseMac(std::string_view text) {
  MacAddress mac{};
  // Exactly 17 characters: six two-digit hex pairs at offsets 0, 3, ..., 15 with ':' or '-'
  // between them; the two separators may be mixed.
  if (text.size() != 17) return std::nullopt;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-') return std::nullopt;
    auto [end, error] = std::from_chars(text.data() + 3 * i, text.data() + 3 * i + 2, mac[i], 16);
    // The end check rejects a pair that from_chars reads only in part; for example "0x" stops
    // after the 0.
    if (error != std::errc() || end != text.data() + 3 * i + 2) return std::nullopt;
  }
  return mac;
}

}  // namespace

// The product type default is spliced in from kDefaultProductType, the same constant ParseOptions
// starts from, so text and behaviour agree there.
std::string HelpText() {
  return R"(Usage: rxsim [options]

Plays one RX board on the network: the command protocol on a TCP port, the
LAN authentication, and the sub channel with event records. Tests and
developers steer it through line commands on stdin (type 'help').

The first line on stdout is the board's command port (with --connect, the
local port of its connection to the PC). A board serves one command
connection at a time: a second PC connection waits, accepted but unanswered,
until the first one closes.

Network:
  -a, --address ADDR      IPv4 address to listen on (default 127.0.0.1;
                          0.0.0.0 for every interface)
  -p, --port N            command port (default 49152); 0 picks a free port
                          whose sub-channel port is free as well. The sub
                          channel listens on (N + 1) | 0xC000.
  --connect HOST:PORT     do not listen: connect to a PC that listens there,
                          send the hello and let the PC authenticate the
                          board, then serve commands on that connection;
                          connect again 0.5 s after it ends. --port then
                          names the local port of that connection (0: any)
                          and the sub channel listens on every interface.
  --connect-once          with --connect: after the first connection ends,
                          stay idle instead of connecting again
  --hello KIND            with --connect: the greeting sent first:
                          kdla (default; "KDLA" 4E 00 03 00), lanq ("LANQ"
                          03 ...) or bad ("KDLA" 4E 00 01 00)
  --bad-digest            with --connect: answer the PC's challenge with the
                          digest of a wrong key

Authentication (the PC must answer the board's challenge with
SHA-256(challenge + key) before any other command is served):
  --password P            key = SHA-256(P S1 P S2 P S1 P); without it the
                          built-in default key
  --auth-key HEX          the 32-byte default key as 64 hex digits
  --auth-text1 TEXT       S1 of the key derivation (default built in)
  --auth-text2 TEXT       S2 of the key derivation (default built in)
  --allow-unauthenticated serve commands without the authentication

LAN presence:
  --discovery-port N      answer the PC's discovery broadcast on UDP port N
                          (every interface; the PC sends to 49152 by default)
  --discovery-reply KIND  full (default: 136 bytes with the product
                          information), short (8 bytes), bad-length (100
                          bytes) or bad-kind (kind 1 instead of 2)
  --empty-datagram-first  send an empty UDP datagram 50 ms before each
                          discovery reply and each BOOTP request, to the
                          same place
  --bootp IFACE           start like a board in its boot firmware without an
                          address: broadcast a BOOTP request on IFACE every
                          0.5 s until a reply gives an address, put that
                          address and mask on IFACE. Implies user-boot mode
                          (unless --mode), commands served without
                          authentication and --address 0.0.0.0 (unless
                          given). Needs root or CAP_NET_ADMIN and port 68.
  --mac XX:XX:XX:XX:XX:XX the MAC in the request (default: IFACE's own)
  --bootp-server-name S   the server named in the request (default
                          Brindlemar_Bootp)

Board:
  --mode MODE             operation mode reported: normal (0x1001, default),
                          flash (0x1002), user-boot (0x100F) or a number
  --firmware-version N    answer of the firmware version command
                          (default 0x00010000)
  --hardware-status N     answer of the hardware status command (default 0)
  --product-type UUID     product type in the product information record
                          (default )" + std::string(kDefaultProductType) + R"()
  --device-number N       device number in that record (default 1)

USB (in a umockdev test bed: run the PC program under umockdev-wrapper with
UMOCKDEV_DIR set to the folder that the control command 'usb' names):
  --usb SPEC              serve this board on USB too, on bus 1 port 1.
                          SPEC is "on" or items separated by commas:
                          serial=TEXT (at most 8 characters, default
                          RX000001), erased-serial (EEPROM serial area
                          blank), release=N (bcdDevice, default 0),
                          vendor=N, product=N (default 0x1237, 0xF110),
                          speed=high|full (default high), max-power=N
                          (units of 2 mA, default 250), self-powered,
                          remote-wakeup, denied (its node cannot be opened,
                          as without the udev rule)
  --usb-board SPEC        one more board on the next port, with a board
                          model of its own (not steered by the control
                          commands); SPEC as above plus mode=MODE
  --usb-device VID:PID    a device on the next port that is not a board

Other:
  -v, --verbose           log connections and requests on stderr
  -h, --help              this text

Numbers are decimal or 0x hexadecimal. SIGTERM, SIGINT or the control
command 'quit' end the board cleanly; end of stdin does not.
)";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  // Relies on the default constant parsing as a product type; --product-type may replace it.
  options.identity.productType = *ParseProductType(kDefaultProductType);
  std::optional<std::string> password;
  // Remembers whether --mode and --address were given, so that the defaults --bootp implies after
  // the loop do not override them.
  bool modeGiven = false, addressGiven = false;
  // These values take effect only after the loop, so their options may come before or after the
  // options they modify.
  std::optional<MacAddress> mac;
  std::string bootpServerName = rxwire::kBootpServerName;
  std::string text1 = rxwire::kDefaultAuthText1, text2 = rxwire::kDefaultAuthText2;
  AuthKey defaultKey;
  std::copy(rxwire::kDefaultAuthKey.begin(), rxwire::kDefaultAuthKey.end(), defaultKey.begin());

  // Options are handled left to right, and a repeated option overwrites the earlier value; only
  // --usb-board and --usb-device add a device each time.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Consumes the next argument by advancing i, so the loop skips it; at the end of the list it
    // sets error and returns nullopt.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) {
        error = option + " needs a value";
        return std::nullopt;
      }
      return arguments[++i];
    };
    auto numberValue = [&]() -> std::optional<std::uint32_t> {
      auto text = value();
      if (!text) return std::nullopt;
      auto number = ParseNumber(*text);
      // On a non-number it sets error and returns the empty result, so each caller only needs to
      // return.
      if (!number) error = option + ": not a number: " + *text;
      return number;
    };

    if (option == "-h" || option == "--help") {
      // Only sets a flag; parsing goes on, so a later bad option still makes the parse fail.
      options.showHelp = true;
    } else if (option == "-v" || option == "--verbose") {
      options.verbose = true;
    } else if (option == "-a" || option == "--address") {
      auto text = value();
      if (!text) return std::nullopt;
      options.address = *text;
      addressGiven = true;
    } else if (option == "-p" || option == "--port") {
      auto number = numberValue();
      if (!number) return std::nullopt;
      // 0 stays allowed: per the help text it asks for a free port.
      if (*number > 0xFFFF) {
        error = "--port: out of range";
        return std::nullopt;
      }
      options.port = static_cast<std::uint16_t>(*number);
    } else if (option == "--connect") {
      auto text = value();
      if (!text) return std::nullopt;
      options.connectTo = ParseEndpoint(*text);
      if (!options.connectTo) {
        error = "--connect: expected HOST:PORT, got " + *text;
        return std::nullopt;
      }
    } else if (option == "--connect-once") {
      options.connectOnce = true;
    } else if (option == "--hello") {
      auto text = value();
      if (!text) return std::nullopt;
      if (*text == "kdla") {
        options.hello = HelloKind::kRxBoard;
      } else if (*text == "lanq") {
        options.hello = HelloKind::kLanqDevice;
      } else if (*text == "bad") {
        options.hello = HelloKind::kMalformed;
      } else {
        error = "--hello: expected kdla, lanq or bad";
        return std::nullopt;
      }
    } else if (option == "--bad-digest") {
      options.auth.answerWithWrongKey = true;
    } else if (option == "--password") {
      // An empty password is kept here and only decides for the default key at the end.
      password = value();
      if (!password) return std::nullopt;
    } else if (option == "--auth-key") {
      auto text = value();
      if (!text) return std::nullopt;
      auto key = ParseKey(*text);
      if (!key) {
        error = "--auth-key: expected 64 hex digits";
        return std::nullopt;
      }
      // Replaces only the default key; a nonempty --password still decides the key, whatever the
      // order.
      defaultKey = *key;
    } else if (option == "--auth-text1" || option == "--auth-text2") {
      auto text = value();
      if (!text) return std::nullopt;
      (option == "--auth-text1" ? text1 : text2) = *text;
    } else if (option == "--allow-unauthenticated") {
      options.auth.allowUnauthenticated = true;
    } else if (option == "--discovery-port") {
      auto number = numberValue();
      if (!number) return std::nullopt;
      // Unlike --port, 0 is refused here.
      if (*number == 0 || *number > 0xFFFF) {
        error = "--discovery-port: out of range";
        return std::nullopt;
      }
      options.discoveryPort = static_cast<std::uint16_t>(*number);
    } else if (option == "--discovery-reply") {
      auto text = value();
      if (!text) return std::nullopt;
      if (*text == "full") {
        options.discoveryReply = DiscoveryReplyKind::kFull;
      } else if (*text == "short") {
        options.discoveryReply = DiscoveryReplyKind::kShort;
      } else if (*text == "bad-length") {
        options.discoveryReply = DiscoveryReplyKind::kWrongLength;
      } else if (*text == "bad-kind") {
        options.discoveryReply = DiscoveryReplyKind::kWrongKind;
      } else {
        error = "--discovery-reply: expected full, short, bad-length or bad-kind";
        return std::nullopt;
      }
    } else if (option == "--empty-datagram-first") {
      options.emptyDatagramFirst = true;
    } else if (option == "--bootp") {
      auto text = value();
      if (!text) return std::nullopt;
      // Starts the settings with the interface name; the MAC, server name and empty-first flag are
      // filled in after the loop.
      options.bootp = BootpSettings{*text, std::nullopt, {}};
    } else if (option == "--mac") {
      auto text = value();
      if (!text) return std::nullopt;
      // Parsed even without --bootp, but used only when --bootp is given.
      mac = ParseMac(*text);
      if (!mac) {
        error = "--mac: expected XX:XX:XX:XX:XX:XX";
        return std::nullopt;
      }
    } else if (option == "--bootp-server-name") {
      auto text = value();
      if (!text) return std::nullopt;
      bootpServerName = *text;
    } else if (option == "--mode") {
      // Set before the value is read; a missing value fails the whole parse anyway.
      modeGiven = true;
      auto text = value();
      if (!text) return std::nullopt;
      if (auto mode = ParseMode(*text)) {
        options.identity.mode = *mode;
      } else {
        error = "--mode: expected normal, flash, user-boot or a 16-bit number";
        return std::nullopt;
      }
    } else if (option == "--firmware-version") {
      auto number = numberValue();
      if (!number) return std::nullopt;
      options.identity.firmwareVersion = *number;
    } else if (option == "--hardware-status") {
      auto number = numberValue();
      if (!number) return std::nullopt;
      options.identity.hardwareStatus = *number;
    } else if (option == "--product-type") {
      auto text = value();
      if (!text) return std::nullopt;
      auto type = ParseProductType(*text);
      if (!type) {
        error = "--product-type: expected a UUID like " + std::string(kDefaultProductType);
        return std::nullopt;
      }
      options.identity.productType = *type;
    } else if (option == "--device-number") {
      auto number = numberValue();
      if (!number) return std::nullopt;
      options.identity.deviceNumber = *number;
    } else if (option == "--usb" || option == "--usb-board") {
      auto text = value();
      if (!text) return std::nullopt;
      if (option == "--usb") {
        // A repeated --usb starts again from a fresh UsbIdentity, so only the last spec counts.
        options.usb = UsbIdentity{};
        if (!ParseUsbSpec(*text, *options.usb, nullptr, error)) return std::nullopt;
      } else {
        ExtraUsbBoard board;
        // Default serials count up with the extra boards: the first gets 100001 and so "RX100001",
        // the second "RX100002"; a serial item in the spec replaces it.
        board.usb.serial = "RX" + std::to_string(100001 + options.extraUsbBoards.size()).substr(0, 6);
        if (!ParseUsbSpec(*text, board.usb, &board.mode, error)) return std::nullopt;
        options.extraUsbBoards.push_back(board);
      }
    } else if (option == "--usb-device") {
      auto text = value();
      if (!text) return std::nullopt;
      // Splits at the first colon; without one the product is empty and the option fails. Example:
      // "0x1234:0x5678" gives vendor 0x1234 and product 0x5678.
      std::size_t colon = text->find(':');
      auto vendor = ParseNumber(text->substr(0, colon));
      auto product = colon == std::string::npos ? std::nullopt : ParseNumber(text->substr(colon + 1));
      if (!vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) {
        error = "--usb-device: expected VID:PID";
        return std::nullopt;
      }
      UsbIdentity device;
      device.foreign = true;
      device.vendorId = static_cast<std::uint16_t>(*vendor);
      device.productId = static_cast<std::uint16_t>(*product);
      device.serial = "OTHER";
      options.foreignUsbDevices.push_back(device);
    } else {
      error = "unknown option " + option + " (see --help)";
      return std::nullopt;
    }
  }
  // --bootp applies its implied settings only now, so --mode and --address win wherever they
  // appear on the line.
  if (options.bootp) {
    options.bootp->mac = mac;
    options.bootp->serverName = bootpServerName;
    options.bootp->emptyFirst = options.emptyDatagramFirst;
    // A board in its boot firmware: no authentication, and it cannot know
    // its address before the reply.
    options.auth.allowUnauthenticated = true;
    if (!modeGiven) options.identity.mode = rxwire::kModeUserBoot;
    if (!addressGiven) options.address = "0.0.0.0";
  }
  // Like the PC's key setting: an empty password means the default key.
  options.auth.key = password && !password->empty() ? DeriveKey(*password, text1, text2) : defaultKey;
  return options;
}

}  // namespace rxsim
