/*
 * Interprets one line of the text control interface. It splits the line into words, dispatches on
 * the first word and answers with lines that begin with "ok" or "error". Commands act on the
 * shared context: the board model for mode, memory and serial input; the fault plan; the reception
 * log; the sub channel, or the USB side when the sub channel is not connected; and the discovery
 * and BOOTP status. quit only sets a flag for the caller to read. Listing answers begin with "ok
 * lines=N", followed by N lines.
 */
#include "control.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>

#include "base/number.h"

namespace rxsim {
namespace {

// How long `event` and the sub-channel sends wait for the PC to connect the
// sub channel: the PC connects it right after switching notification on.
constexpr std::chrono::milliseconds kSubChannelWait{2000};
// read refuses lengths above 0x80000 bytes; the address range itself is checked by the board.
constexpr std::uint32_t kMaxReadLength = 0x80000;
// Upper limit for sub-burst, in bytes.
constexpr std::uint32_t kMaxBurst = 1u << 20;
// Upper limit for the number of records in one event command.
constexpr unsigned kMaxEventCount = 100000;

// Spaces, tabs and CR separate words. Runs of them, and leading or trailing ones, yield no empty
// word, so "  a\tb\r" gives {"a", "b"}. The views point into line and are valid only while it is.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

using base::ParseNumber;  // decimal, or hexadecimal with 0x

// Two lowercase digits per byte with no separator, e.g. {0x0A, 0xFF} gives "0aff".
std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Accepts the three mode names or a number up to 0xFFFF. For example, "0x1001" gives 0x1001, while
// 70000 gives nullopt.
std::optional<std::uint16_t> ParseMode(std::string_view text) {
  if (text == "normal") return rxwire::kModeNormal;
  if (text == "flash") return rxwire::kModeFlash;
  if (text == "user-boot") return rxwire::kModeUserBoot;
  auto number = ParseNumber(text);
  if (!number || *number > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

std::vector<std::string> Listing(std::vector<std::string> lines) {
  // The count is taken before the header is inserted, so N is the number of lines that follow; an
  // empty list gives just "ok lines=0".
  lines.insert(lines.begin(), "ok lines=" + std::to_string(lines.size()));
  return lines;
}

std::vector<std::string> Error(const std::string& why) { return {"error " + why}; }
std::vector<std::string> Ok(const std::string& text = {}) { return {text.empty() ? "ok" : "ok " + text}; }

}  // namespace

const std::vector<std::string>& ControlInterpreter::HelpLines() {
  // Built once, on the first call, and returned by reference afterwards.
  static const std::vector<std::string> lines = {
      "help                               this list",
      "port                               ok <command port> <sub-channel port>",
      "state                              ok mode=... notify=on|off programming=on|off sub=connected|none ...",
      "mode [normal|flash|user-boot|N]    set (or show) the operation mode the board reports",
      "fault <command|all> <n> <kind> [v] fault the next n answers to a command code (or to any command):",
      "                                   version [v=0x0102], id [v], command [v], error <code>, extra [bytes=8],",
      "                                   short [header bytes=8], delay [ms=1000], silent, close, checksum, corrupt",
      "fault clear                        drop every fault not yet used",
      "faults                             list the faults not yet used",
      "event <message> <wparam> <lparam> [n [step]]  send n 28-byte event records on the sub channel",
      "                                   (notification on); lParam grows by step per record; wparam 'now':",
      "                                   the board's CLOCK_MONOTONIC in microseconds (low 32 bits)",
      "sub-send <hex>                     send raw bytes on the sub channel",
      "sub-burst <n>                      send n bytes 00 01 02 ... ff 00 ... on the sub channel",
      "read <address> <length>            ok <hex> from RAM, code flash or data flash (blank reads ff)",
      "write <address> <hex>              set memory bytes exactly (no flash rules; data-flash units become written)",
      "erase <block>                      erase flash block 0..53 (0..37 code flash, 38..53 data flash)",
      "serial-input <channel> <hex>       bytes arriving on a serial channel from outside",
      "discovery                          ok requests=N: discovery requests answered (error when not answering)",
      "bootp                              ok state=waiting|bound|failed [address=A mask=M server=S] requests=N",
      "received                           ok lines=N, then what arrived since the last 'received', one line each",
      "usb                                ok <umockdev test bed folder> (with USB devices)",
      "eeprom <address> <length>          ok <hex> from the USB controller's EEPROM",
      "eeprom-ignore <n>                  the next n EEPROM writes leave the EEPROM unchanged",
      "quit                               stop the board (as SIGTERM does)",
  };
  return lines;
}

std::vector<std::string> ControlInterpreter::Execute(std::string_view line) {
  std::vector<std::string_view> words = SplitWords(line);
  if (words.empty()) return Error("empty command");
  std::string_view verb = words[0];
  // Counts the words after the verb; words[i] for i >= 1 exists only while i <= arguments.
  std::size_t arguments = words.size() - 1;
  auto number = [&](std::size_t i) { return ParseNumber(words[i]); };

  if (verb == "help") return Listing(HelpLines());
  if (verb == "port")
    return Ok(std::to_string(context_.commandPort) + " " + std::to_string(context_.subChannelPort));
  if (verb == "state")
    return Ok(context_.board.DescribeState() + (context_.subChannel.connected() ? " sub=connected" : " sub=none"));
  if (verb == "quit") {
    quit_ = true;
    return Ok();
  }
  if (verb == "received") return Listing(context_.log.Drain());
  if (verb == "discovery") {
    if (!context_.discovery) return Error("not answering discovery (start with --discovery-port)");
    return Ok("requests=" + std::to_string(context_.discovery->requests()));
  }
  if (verb == "bootp") {
    if (!context_.bootp) return Error("not started without an address (start with --bootp)");
    return Ok(context_.bootp->Describe());
  }
  if (verb == "faults") return Listing(context_.faults.Describe());

  if (verb == "mode") {
    // Without an argument, mode only reports the current mode, formatted as 0x%04X.
    if (arguments == 0) return Ok(Hex16(context_.board.mode()));
    auto mode = ParseMode(words[1]);
    // words[1] always exists here, because zero arguments returned above. Extra words are caught
    // by the count check.
    if (!mode || arguments != 1) return Error("usage: mode [normal|flash|user-boot|N]");
    context_.board.SetMode(*mode);
    return Ok(Hex16(*mode));
  }

  if (verb == "fault") {
    // "fault clear" is tested first, so "clear" is never parsed as a command code.
    if (arguments == 1 && words[1] == "clear") {
      context_.faults.Clear();
      return Ok();
    }
    if (arguments < 3 || arguments > 4) return Error("usage: fault <command|all> <n> <kind> [value]");
    FaultRule rule;
    // "all" leaves rule.command at its FaultRule default; the help describes that as any command.
    if (words[1] != "all") {
      auto command = number(1);
      if (!command || *command > 0xFFFF) return Error("bad command code");
      rule.command = static_cast<std::uint16_t>(*command);
    }
    auto count = number(2);
    auto kind = ParseFaultKind(words[3]);
    // A count of zero is refused, so every rule added can fire at least once.
    if (!count || *count == 0) return Error("bad count");
    if (!kind) return Error("unknown fault kind");
    rule.remaining = *count;
    rule.fault.kind = *kind;
    // The value is optional except for kind error. For example, "fault 0x0101 2 error 3" sets
    // command 0x0101, remaining 2, kind error and value 3.
    if (arguments == 4) {
      rule.fault.value = number(4);
      if (!rule.fault.value) return Error("bad value");
    } else if (*kind == FaultKind::kError) {
      return Error("error needs the Error code");
    }
    context_.faults.Add(rule);
    return Ok();
  }

  if (verb == "event") {
    if (arguments < 3 || arguments > 5) return Error("usage: event <message> <wparam|now> <lparam> [n [step]]");
    EventBurst burst;
    burst.wParamIsClock = words[2] == "now";
    auto message = number(1), lParam = number(3);
    // With "now", the 0 only gets past the validation below; wParamIsClock tells the encoder to
    // use the clock instead.
    auto wParam = burst.wParamIsClock ? std::optional<std::uint32_t>(0) : number(2);
    // n defaults to 1 and step to 0, so "event 1 2 3" sends one record with lParam 3.
    auto count = arguments >= 4 ? number(4) : std::optional<std::uint32_t>(1);
    auto step = arguments == 5 ? number(5) : std::optional<std::uint32_t>(0);
    if (!message || !wParam || !lParam || !count || !step || *count == 0 || *count > kMaxEventCount)
      return Error("bad number");
    // Records are refused while the board's notification is off.
    if (!context_.board.eventNotificationOn()) return Error("event notification is off");
    burst.message = *message;
    burst.wParam = *wParam;
    burst.lParam = *lParam;
    burst.count = *count;
    burst.lParamStep = *step;
    std::string reason;
    // When the board is on USB and no TCP sub channel is connected, the records go out over USB.
    // nextUsbRecordId_ is handed to the encoder for them.
    if (context_.usb && !context_.subChannel.connected()) {
      context_.usb->SendSub(EncodeEventBurst(burst, nextUsbRecordId_));
      return Ok();
    }
    // On TCP, waits up to 2 s for the PC to connect the sub channel; reason receives the failure
    // text for the error line.
    if (!context_.subChannel.SendEventRecords(burst, kSubChannelWait, reason)) return Error(reason);
    return Ok();
  }

  if (verb == "sub-send" || verb == "sub-burst") {
    if (arguments != 1) return Error("usage: sub-send <hex> | sub-burst <n>");
    std::vector<std::uint8_t> bytes;
    if (verb == "sub-send") {
      auto parsed = base::ParseHexBytes(words[1]);
      // Empty or malformed hex is refused.
      if (!parsed || parsed->empty()) return Error("bad hex");
      bytes = std::move(*parsed);
    } else {
      auto count = number(1);
      if (!count || *count == 0 || *count > kMaxBurst) return Error("bad count");
      bytes.resize(*count);
      // Byte i is i mod 256, so a burst of 300 bytes ends with 0x2B.
      for (std::uint32_t i = 0; i < *count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    }
    std::string reason;
    if (!SendOnSubChannel(bytes, reason)) return Error(reason);
    return Ok();
  }

  if (verb == "usb") {
    if (context_.usbFolder.empty()) return Error("no USB devices (--usb, --usb-board, --usb-device)");
    return Ok(context_.usbFolder);
  }

  if (verb == "eeprom" || verb == "eeprom-ignore") {
    if (!context_.usb) return Error("the board is not on USB (--usb)");
    if (verb == "eeprom-ignore") {
      // An argument count other than one yields nullopt and the usage error.
      auto count = arguments == 1 ? number(1) : std::nullopt;
      if (!count) return Error("usage: eeprom-ignore <n>");
      context_.usb->IgnoreEepromWrites(*count);
      return Ok();
    }
    auto address = arguments == 2 ? number(1) : std::nullopt;
    auto length = arguments == 2 ? number(2) : std::nullopt;
    // The sum is computed in 64 bits so a large address cannot wrap past the check; in 32 bits,
    // 0xFFFFFFFF plus 2 would give 1.
    if (!address || !length || *address + std::uint64_t{*length} > kEepromSize)
      return Error("usage: eeprom <address> <length>");
    return Ok(ToHex(context_.usb->ReadEeprom(*address, *length)));
  }

  if (verb == "read") {
    auto address = arguments == 2 ? number(1) : std::nullopt;
    auto length = arguments == 2 ? number(2) : std::nullopt;
    if (!address || !length || *length > kMaxReadLength) return Error("usage: read <address> <length>");
    // ReadMemory returns nullopt when the range does not lie within one of RAM, code flash or data
    // flash.
    auto bytes = context_.board.ReadMemory(*address, *length);
    if (!bytes) return Error("range outside RAM, code flash and data flash");
    return Ok(ToHex(*bytes));
  }

  if (verb == "write") {
    auto address = arguments == 2 ? number(1) : std::nullopt;
    auto bytes = arguments == 2 ? base::ParseHexBytes(words[2]) : std::nullopt;
    if (!address || !bytes) return Error("usage: write <address> <hex>");
    // Bytes are set exactly, without the flash rules.
    if (!context_.board.WriteMemory(*address, *bytes)) return Error("range outside RAM, code flash and data flash");
    return Ok();
  }

  if (verb == "erase") {
    auto block = arguments == 1 ? number(1) : std::nullopt;
    // A bad number and a block rejected by the board give the same usage error.
    if (!block || !context_.board.EraseBlock(*block)) return Error("usage: erase <block 0..53>");
    return Ok();
  }

  if (verb == "serial-input") {
    auto channel = arguments == 2 ? number(1) : std::nullopt;
    auto bytes = arguments == 2 ? base::ParseHexBytes(words[2]) : std::nullopt;
    // Channels above 0xFFFF are refused before narrowing to 16 bits, so 0x10001 is not taken as
    // channel 1. The board rejects any other channel it does not have.
    if (!channel || !bytes || *channel > 0xFFFF ||
        !context_.board.InjectSerial(static_cast<std::uint16_t>(*channel), *bytes))
      return Error("usage: serial-input <channel 0..6> <hex>");
    return Ok();
  }

  // Unknown verbs are echoed back in the error.
  return Error("unknown command '" + std::string(verb) + "' (try help)");
}

bool ControlInterpreter::SendOnSubChannel(std::span<const std::uint8_t> bytes, std::string& reason) {
  // Same route choice as event: USB when the board is on USB and no TCP sub channel is connected.
  // The USB send always reports success.
  if (context_.usb && !context_.subChannel.connected()) {
    context_.usb->SendSub(bytes);
    return true;
  }
  // On TCP, SendRaw waits up to 2 s for the PC to connect the sub channel and fills reason when it
  // fails.
  return context_.subChannel.SendRaw(bytes, kSubChannelWait, reason);
}

}  // namespace rxsim
