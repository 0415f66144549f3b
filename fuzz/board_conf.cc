// A simulated Q4170 board's board.conf as the stand-in driver library and
// usbq4170-board read it. What parses must survive being written out and
// read again unchanged.
// fuzz-link: usbq4170_board
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board.h"

namespace {

bool Same(const usbq4170::BoardConfig& a, const usbq4170::BoardConfig& b) {
  return a.interfaceType == b.interfaceType && a.hardwareCode == b.hardwareCode && a.uuid == b.uuid &&
         a.faults.noAnswer == b.faults.noAnswer && a.faults.echoFails == b.faults.echoFails &&
         a.faults.lanOpenFails == b.faults.lanOpenFails && a.faults.corruptWrites == b.faults.corruptWrites &&
         a.faults.readFails == b.faults.readFails;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = usbq4170::ParseBoardConfig(text);
  if (!config) return 0;
  const auto again = usbq4170::ParseBoardConfig(usbq4170::FormatBoardConfig(*config));
  if (!again || !Same(*config, *again)) std::abort();
  const auto uuid = usbq4170::ParseUuid(usbq4170::FormatUuid(config->uuid));
  if (!uuid || *uuid != config->uuid) std::abort();
  return 0;
}
