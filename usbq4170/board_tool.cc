// usbq4170-board: creates, shows and changes the simulated Q4170 boards of
// the stand-in driver library, and dumps their flash.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/number.h"
#include "board.h"
#include "board_program.h"

namespace {

namespace fs = std::filesystem;
using namespace usbq4170;

// Printed to stdout for --help or -h, and to stderr with exit status 2 when no command is given.
constexpr char kUsage[] = R"(usage: usbq4170-board [--dir DIR] COMMAND [NAME] [OPTIONS]

Simulated Q4170 boards of the stand-in usbq4170 library. Each board is a
folder in the boards folder: DIR, else $USBQ4170_SIM_DIR, else
$XDG_STATE_HOME/brindlemar/usbq4170 (default ~/.local/state/...).
Programs open the boards in the order of their names.

commands:
  list                 the boards, one a line: name, interface, hardware code, UUID
  create NAME          a new board with erased flash, a product-information
                       record at 0x7000 and firmware version 1.0.0 at 0x8000
      --type usb|usb-hs|lan   interface type (default usb)
      --hardware-code CODE    (default by type: 0x80010001 USBQ4170,
                              0x20020001 USBQ4170-HS, 0x40010001 LANQ4170)
      --uuid UUID             36-character form (default: random)
      --product TEXT --maker TEXT --number N   product information
                              (default USBQ4170, Brindlemar, 1)
      --firmware-version X.Y.Z  version in the firmware information block (default 1.0.0)
  show NAME            identity, fault switches, firmware version, the ATF
                       program (header, addresses, bytes waiting) and which
                       parts of each erase block are programmed
  dump NAME            hex dump of the flash, runs of erased lines as "*"
      --address A --length N  the range (default the whole flash)
      --raw FILE              write the bytes to FILE instead
  set NAME             changes identity and fault switches:
      --type, --hardware-code, --uuid   as for create
      --no-answer on|off      the board answers nothing
      --echo-fails on|off     the flash-mode echo test fails
      --failing-echo-tests N  the first N echo tests after each open fail
      --lan-open-fails on|off a LAN open fails and reports the error log
      --lan-error-log TEXT    the error-log text of a failing LAN open
      --corrupt-writes on|off programmed bytes get bit 0 flipped (verify fails)
      --read-fails on|off     every read fails
  erase NAME           erases the whole flash
  send NAME            bytes the board's ATF program sends to the PC, as if
                       it talked on its own (they wait for USBQ_Read)
      --hex "01 AB"           the bytes in hexadecimal, blanks between them optional

Numbers are decimal or 0x hexadecimal.
)";

// Every command-line error ends the process here with exit status 1.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "usbq4170-board: %s\n", message.c_str());
  std::exit(1);
}

// stoull with base 0 takes decimal, 0x hex and also leading-zero octal, so "010" gives 8. Trailing
// text such as "12abc" fails the used == size test. "-1" wraps to a value above 0xFFFFFFFF and is
// refused.
std::uint32_t ToNumber(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    unsigned long long value = std::stoull(text, &used, 0);
    if (used == text.size() && value <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(value);
  } catch (const std::exception&) {
  }
  Fail(std::string("not a number for ") + what + ": " + text);
}

// Same parsing as ToNumber but signed, limited to the int32 range; "-5" gives -5.
std::int32_t ToSignedNumber(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used, 0);
    if (used == text.size() && value >= INT32_MIN && value <= INT32_MAX) return static_cast<std::int32_t>(value);
  } catch (const std::exception&) {
  }
  Fail(std::string("not a number for ") + what + ": " + text);
}

// Accepts only on/off or 1/0; anything else exits.
bool ToSwitch(const std::string& text, const char* what) {
  if (text == "on" || text == "1") return true;
  if (text == "off" || text == "0") return false;
  Fail(std::string(what) + " takes on or off, not " + text);
}

// The returned values are the interface type codes kept in the board configuration and shown by
// list and show.
std::uint32_t ToInterfaceType(const std::string& text) {
  if (text == "usb") return 0x80000000;
  if (text == "usb-hs") return 0x20000000;
  if (text == "lan") return 0x40000000;
  Fail("--type takes usb, usb-hs or lan, not " + text);
}

// Any type other than usb-hs or lan gets the USB default code.
std::uint32_t DefaultHardwareCode(std::uint32_t type) {
  return type == 0x20000000 ? 0x20020001 : type == 0x40000000 ? 0x40010001 : 0x80010001;
}

// "?" covers any other value, such as one edited into board.conf by hand.
const char* InterfaceName(std::uint32_t type) {
  return type == 0x80000000 ? "usb" : type == 0x20000000 ? "usb-hs" : type == 0x40000000 ? "lan" : "?";
}

// "--name value" pairs after the board name.
std::map<std::string, std::string> Options(int argc, char** argv, int first) {
  // Requires strict pairs, so a trailing option with no value exits. A value is taken as is even
  // when it starts with "--", and a repeated option keeps its last value. For example, "--type lan
  // --uuid X" gives {type: lan, uuid: X}.
  std::map<std::string, std::string> options;
  for (int i = first; i < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) Fail("expected --option value, got " + name);
    options[name.substr(2)] = argv[i + 1];
  }
  return options;
}

// Removes what it returns, so whatever remains afterwards is an option no step asked for.
std::optional<std::string> Take(std::map<std::string, std::string>& options, const std::string& name) {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  std::string value = it->second;
  options.erase(it);
  return value;
}

// Only the first leftover is reported, in map (alphabetical) order.
void RejectLeftovers(const std::map<std::string, std::string>& options) {
  if (!options.empty()) Fail("unknown option --" + options.begin()->first);
}

// When creating, --type also resets the hardware code to that type's default. For set, the
// existing code is kept. An explicit --hardware-code is applied afterwards, so it wins wherever it
// stands on the command line.
void ApplyIdentity(std::map<std::string, std::string>& options, BoardConfig& config, bool creating) {
  if (auto type = Take(options, "type")) {
    config.interfaceType = ToInterfaceType(*type);
    if (creating) config.hardwareCode = DefaultHardwareCode(config.interfaceType);
  }
  if (auto code = Take(options, "hardware-code")) config.hardwareCode = ToNumber(*code, "--hardware-code");
  if (auto text = Take(options, "uuid")) {
    auto uuid = ParseUuid(*text);
    if (!uuid) Fail("not a UUID: " + *text);
    config.uuid = *uuid;
  }
}

// Always reads the full kFlashSize bytes from address 0; any failure exits.
std::vector<std::uint8_t> ReadWholeFlash(const fs::path& folder) {
  auto flash = Flash::Open(folder);
  if (!flash) Fail("cannot open the flash of " + folder.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes(kFlashSize);
  if (!flash->Read(0, bytes)) Fail("cannot read the flash of " + folder.string());
  return bytes;
}

// Shows the addresses from the stored header next to the running ones from program-state, so a
// SetMain or SetCommand change, or a stop at 0, is visible.
void ShowProgram(const fs::path& folder) {
  const auto header = StoredProgramHeader(folder);
  if (!header) {
    std::printf("ATF program     none\n");
    return;
  }
  const ProgramState state = ReadProgramState(folder);
  // %.32s keeps the output within the 32-byte field width.
  std::printf("ATF program     \"%.32s\" by \"%.32s\", version 0x%08X, type %u, %u image bytes, %u segments\n",
              std::string(appforge::AtfText(header->description)).c_str(),
              std::string(appforge::AtfText(header->author)).c_str(), header->programVersion, header->type,
              header->imageSize, header->count);
  std::printf("                top 0x%08X bottom 0x%08X, needs firmware 0x%08X\n", header->programTop,
              header->programBottom, header->requiredFirmwareVersion);
  std::printf("                main 0x%08X (running 0x%08X), command handler 0x%08X (running 0x%08X)\n",
              header->mainFunction, state.mainFunction, header->commandHandler, state.commandHandler);
  std::printf("                %u bytes waiting for the PC\n", WaitingBoardBytes(folder));
}

// Spaces, commas and colons are dropped, and then digit pairs become bytes. "01 AB" becomes "01AB"
// and then {0x01, 0xAB}, while "1 AB" leaves an odd count and fails. A "0x" prefix fails because
// 'x' is not a hex digit.
std::vector<std::uint8_t> ToBytes(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(std::string("--hex takes hexadecimal digits, not ") + c);
    digits.push_back(c);
  }
  auto bytes = base::ParseHexBytes(digits);
  if (!bytes) Fail("--hex needs two digits per byte");
  return *bytes;
}

// Prints the configuration, the address of the last LAN open when that file exists, the program,
// then what the flash holds. Reads the flash once and decodes the firmware block, the product
// records and the erase-block use from that copy.
int Show(const fs::path& folder, const BoardConfig& config) {
  std::printf("board           %s\n", folder.c_str());
  std::printf("interface type  0x%08X (%s)\n", config.interfaceType, InterfaceName(config.interfaceType));
  std::printf("hardware code   0x%08X\n", config.hardwareCode);
  std::printf("uuid            %s\n", FormatUuid(config.uuid).c_str());
  const BoardFaults& f = config.faults;
  std::printf("faults          no-answer=%s echo-fails=%s lan-open-fails=%s corrupt-writes=%s read-fails=%s\n",
              f.noAnswer ? "on" : "off", f.echoFails ? "on" : "off", f.lanOpenFails ? "on" : "off",
              f.corruptWrites ? "on" : "off", f.readFails ? "on" : "off");
  if (f.failingEchoTests > 0) std::printf("                the first %u echo tests of each open fail\n", f.failingEchoTests);
  if (std::ifstream lan(folder / "lan-address"); lan) {
    std::string address;
    std::getline(lan, address);
    std::printf("last LAN open   %s\n", address.c_str());
  }

  ShowProgram(folder);

  const std::vector<std::uint8_t> flash = ReadWholeFlash(folder);
  const std::uint8_t* info = flash.data() + kFirmwareInfoAddress;
  // A firmware block counts as present when its first four bytes are zero; its version is then
  // read from bytes 9, 10 and 11.
  if (info[0] == 0 && info[1] == 0 && info[2] == 0 && info[3] == 0) {
    std::printf("firmware        %d.%d.%d\n", info[9], info[10], info[11]);
  } else {
    std::printf("firmware        none (no information block at 0x8000)\n");
  }
  // Scans 32 record slots from kProductInfoStart; only a slot whose first two bytes are zero is
  // printed.
  for (std::uint32_t k = 0; k < 32; ++k) {
    const std::uint8_t* record = flash.data() + kProductInfoStart + k * kProductInfoRecordSize;
    if (record[0] != 0 || record[1] != 0) continue;
    auto text = [&](std::size_t offset) {
      const char* start = reinterpret_cast<const char*>(record + offset);
      // strnlen stops at 32, so a text with no NUL still ends at its field.
      return std::string(start, strnlen(start, 32));
    };
    // The top byte is widened to uint32 before the shift by 24, so a byte of 0x80 or more does not
    // shift into an int's sign bit; the whole value is then read as signed.
    std::int32_t number = static_cast<std::int32_t>(record[20] | record[21] << 8 | record[22] << 16 |
                                                    static_cast<std::uint32_t>(record[23]) << 24);
    std::printf("product record  0x%05X: name \"%s\", maker \"%s\", number %d\n",
                kProductInfoStart + k * kProductInfoRecordSize, text(24).c_str(), text(56).c_str(), number);
  }
  std::printf("erase blocks (programmed = bytes that are not 0xFF):\n");
  for (int block = 0; block < kEraseBlockCount; ++block) {
    EraseBlock range = EraseBlockAt(block);
    std::uint32_t programmed = 0, first = 0, last = 0;
    for (std::uint32_t a = range.start; a < range.start + range.size; ++a) {
      if (flash[a] == kErased) continue;
      // Records the first address only for the first programmed byte, while last keeps moving to
      // the newest one.
      if (programmed++ == 0) first = a;
      last = a;
    }
    std::printf("  %2d  0x%05X-0x%05X  ", block, range.start, range.start + range.size - 1);
    if (programmed == 0) {
      std::printf("erased\n");
    } else {
      std::printf("%u bytes programmed, 0x%05X-0x%05X\n", programmed, first, last);
    }
  }
  return 0;
}

// Defaults to the whole flash. Without --raw it prints 16 bytes a line, starting at address, which
// need not be a multiple of 16.
int Dump(const fs::path& folder, std::map<std::string, std::string>& options) {
  std::uint32_t address = 0, length = kFlashSize;
  if (auto a = Take(options, "address")) address = ToNumber(*a, "--address");
  if (auto n = Take(options, "length")) length = ToNumber(*n, "--length");
  auto raw = Take(options, "raw");
  RejectLeftovers(options);
  // Written as length > kFlashSize - address so that address + length cannot overflow. For
  // example, address 0x7FFF0 and length 0x20 fail because 0x20 > 0x10. Address kFlashSize with
  // length 0 passes and prints nothing.
  if (address > kFlashSize || length > kFlashSize - address) Fail("the range leaves the 0x80000-byte flash");
  const std::vector<std::uint8_t> flash = ReadWholeFlash(folder);
  if (raw) {
    std::ofstream out(*raw, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data() + address), length);
    if (!out.flush()) Fail("cannot write " + *raw);
    return 0;
  }
  bool inErasedRun = false;
  for (std::uint32_t line = address; line < address + length; line += 16) {
    // The last line can be short; for example, length 20 gives a first line of 16 bytes and a
    // second of 4.
    const std::uint32_t count = std::min<std::uint32_t>(16, address + length - line);
    const bool erased = std::all_of(flash.begin() + line, flash.begin() + line + count,
                                    [](std::uint8_t b) { return b == kErased; });
    // Only full erased lines collapse, and each run of them shows a single "*". A short erased
    // last line is still printed.
    if (erased && count == 16) {
      if (!inErasedRun) std::printf("*\n");
      inErasedRun = true;
      continue;
    }
    inErasedRun = false;
    std::printf("%05X  ", line);
    for (std::uint32_t i = 0; i < 16; ++i) {
      // Pads the missing columns so the text column of a short line lines up with full lines.
      if (i < count) std::printf("%02X ", flash[line + i]); else std::printf("   ");
    }
    std::printf(" |");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t b = flash[line + i];
      // Only printable ASCII is shown; every other byte appears as '.'.
      std::putchar(b >= 0x20 && b < 0x7F ? b : '.');
    }
    std::printf("|\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  std::optional<fs::path> chosenFolder;
  // --help or -h anywhere on the line wins, even after a command.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // --dir is recognised only as the very first argument.
  if (next + 1 < argc && std::strcmp(argv[next], "--dir") == 0) {
    chosenFolder = argv[next + 1];
    next += 2;
  }
  if (next >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[next++];
  // Without --dir, the boards folder comes from BoardsFolder().
  const fs::path boards = chosenFolder ? *chosenFolder : BoardsFolder();

  if (command == "list") {
    for (const fs::path& folder : ListBoards(boards)) {
      auto config = ReadBoardConfig(folder);
      if (!config) {
        std::printf("%s  (damaged board.conf)\n", folder.filename().c_str());
        continue;
      }
      std::printf("%s  %s  0x%08X  %s\n", folder.filename().c_str(), InterfaceName(config->interfaceType),
                  config->hardwareCode, FormatUuid(config->uuid).c_str());
    }
    return 0;
  }
  // list is the one command with no board name; every other command needs one.
  if (next >= argc) Fail(command + " needs a board name (see --help)");
  const std::string name = argv[next++];
  if (!IsValidBoardName(name)) Fail("not a board name: " + name);
  const fs::path folder = boards / name;
  // Options start right after the board name.
  auto options = Options(argc, argv, next);

  if (command == "create") {
    BoardConfig config;
    // The random UUID is set first so that a --uuid option can replace it.
    config.uuid = RandomUuid();
    ApplyIdentity(options, config, true);
    BoardContents contents;
    if (auto product = Take(options, "product")) contents.productName = *product;
    if (auto maker = Take(options, "maker")) contents.maker = *maker;
    if (auto number = Take(options, "number")) contents.productNumber = ToSignedNumber(*number, "--number");
    if (auto version = Take(options, "firmware-version")) {
      unsigned parts[3];
      char end = 0;
      // The trailing %c makes sscanf return 4 when text follows, so "1.2.3x" fails just like
      // "1.2".
      if (std::sscanf(version->c_str(), "%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &end) != 3 ||
          parts[0] > 255 || parts[1] > 255 || parts[2] > 255) {
        Fail("--firmware-version takes X.Y.Z with numbers 0-255, not " + *version);
      }
      for (int i = 0; i < 3; ++i) contents.firmwareVersion[i] = static_cast<std::uint8_t>(parts[i]);
    }
    RejectLeftovers(options);
    std::error_code ec;
    // A failure here is ignored; CreateBoard then fails and its errno is reported.
    fs::create_directories(boards, ec);
    if (!CreateBoard(folder, config, contents)) Fail("cannot create " + folder.string() + ": " + std::strerror(errno));
    std::printf("created %s\n", folder.c_str());
    return 0;
  }

  // Every remaining command needs a readable board.conf, so an unknown command on a missing board
  // reports the missing board first.
  auto config = ReadBoardConfig(folder);
  if (!config) Fail("no board (or a damaged board.conf) at " + folder.string());
  if (command == "show") {
    RejectLeftovers(options);
    return Show(folder, *config);
  }
  // Dump takes and checks its own options.
  if (command == "dump") return Dump(folder, options);
  if (command == "send") {
    auto hex = Take(options, "hex");
    RejectLeftovers(options);
    if (!hex) Fail("send needs --hex");
    if (!QueueBoardBytes(folder, ToBytes(*hex))) Fail("cannot queue bytes on " + folder.string());
    return 0;
  }
  if (command == "erase") {
    RejectLeftovers(options);
    auto flash = Flash::Open(folder);
    if (!flash || !flash->Erase(0, kFlashSize)) Fail("cannot erase the flash of " + folder.string());
    return 0;
  }
  if (command == "set") {
    ApplyIdentity(options, *config, false);
    // Pairs each switch option with the fault field it sets, so the loop below handles all five
    // alike.
    const std::pair<const char*, bool*> switches[] = {
        {"no-answer", &config->faults.noAnswer},       {"echo-fails", &config->faults.echoFails},
        {"lan-open-fails", &config->faults.lanOpenFails}, {"corrupt-writes", &config->faults.corruptWrites},
        {"read-fails", &config->faults.readFails}};
    for (auto [option, target] : switches) {
      if (auto value = Take(options, option)) *target = ToSwitch(*value, option);
    }
    if (auto count = Take(options, "failing-echo-tests")) {
      config->faults.failingEchoTests = ToNumber(*count, "--failing-echo-tests");
    }
    if (auto log = Take(options, "lan-error-log")) {
      // This file is written at once, before leftover options are checked. A later unknown option
      // therefore still leaves it changed, while board.conf stays as it was.
      std::ofstream out(folder / "lan-error-log.txt", std::ios::binary | std::ios::trunc);
      out << *log;
      if (!out.flush()) Fail("cannot write the LAN error log of " + folder.string());
    }
    RejectLeftovers(options);
    // board.conf is written last, after every option was accepted.
    if (!WriteBoardConfig(folder, *config)) Fail("cannot write " + (folder / "board.conf").string());
    return 0;
  }
  Fail("unknown command " + command + " (see --help)");
}
