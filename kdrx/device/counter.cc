// The software counters, behind KD_RX_SWC_* (exports/counter.cc): mode,
// start, stop, and their counts.
#include "device/counter.h"

#include "core/user_log.h"
#include "device/io_commands.h"
#include "device/io_payloads.h"
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"

namespace kdrx {

using namespace io;

namespace {

// These tags prefix the trace lines of each export, naming the call that failed.
constexpr char kSetModeTag[] = "[KD_RX_LIB]KD_RX_SWC_SetMode";
constexpr char kStartTag[] = "[KD_RX_LIB]KD_RX_SWC_Start";
constexpr char kStopTag[] = "[KD_RX_LIB]KD_RX_SWC_Stop";
constexpr char kSetCountTag[] = "[KD_RX_LIB]KD_RX_SWC_SetCount";
constexpr char kGetCountTag[] = "[KD_RX_LIB]KD_RX_SWC_GetCount";
constexpr char kChannelInvalid[] = "[Error] Channel is Invalid\r\n";
constexpr char kChannelOrCountRefused[] = "[Error] Channel is Invalid or pCount is NULL\r\n";

}  // namespace

// The mask check runs before anything goes to the board; SetMode has no pointer, so its pointer
// condition is passed as true.
KD_STATUS device::SetCounterMode(DeviceEntry& entry, std::uint32_t mask, std::uint16_t mode) {
  if (KD_STATUS refused = CheckChannelArgs(kSetModeTag, kCounterChannels, mask, true, kChannelInvalid);
      refused != KD_OK) {
    return refused;
  }
  // One mode value is sent for every channel the mask selects.
  return SendValues(entry, rxwire::kSwcSetMode, mask, &mode, 1);
}

KD_STATUS device::StartCounters(DeviceEntry& entry, std::uint32_t mask) {
  return SendChannelCommand(entry, kStartTag, kCounterChannels, rxwire::kSwcStart, mask);
}

KD_STATUS device::StopCounters(DeviceEntry& entry, std::uint32_t mask) {
  return SendChannelCommand(entry, kStopTag, kCounterChannels, rxwire::kSwcStop, mask);
}

KD_STATUS device::SetCounterCounts(DeviceEntry& entry, std::uint32_t mask, const std::uint32_t* pCount) {
  if (KD_STATUS refused =
          CheckChannelArgs(kSetCountTag, kCounterChannels, mask, pCount != nullptr, kChannelOrCountRefused);
      refused != KD_OK) {
    return refused;
  }
  // The number of values sent is taken from the mask through ValuesFor, so pCount must hold at
  // least that many counts.
  return SendValues(entry, rxwire::kSwcSetCount, mask, pCount, kCounterChannels.ValuesFor(mask));
}

KD_STATUS device::GetCounterCounts(DeviceEntry& entry, std::uint32_t mask, std::uint32_t* pCount) {
  if (KD_STATUS refused =
          CheckChannelArgs(kGetCountTag, kCounterChannels, mask, pCount != nullptr, kChannelOrCountRefused);
      refused != KD_OK) {
    return refused;
  }
  // The count read back follows the same ValuesFor rule, so pCount must have room for one count
  // per value it yields.
  const KD_STATUS status = ReceiveValues(entry, rxwire::kSwcGetCount, mask, pCount, kCounterChannels.ValuesFor(mask));
  // A failure is traced here and also returned, so the export sees the status unchanged.
  if (status != KD_OK) log::Trace(kGetCountTag, "[Error] ソフトウェアカウンタのカウント値取得に失敗しました\r\n");
  return status;
}

}  // namespace kdrx
