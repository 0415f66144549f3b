// The software counters: mode, start, stop, and their counts.
#include "device/io_commands.h"
#include "device/io_payloads.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"

using namespace kdrx;
using namespace kdrx::io;

namespace {

constexpr char kSetModeTag[] = "[KD_RX_LIB]KD_RX_SWC_SetMode";
constexpr char kStartTag[] = "[KD_RX_LIB]KD_RX_SWC_Start";
constexpr char kStopTag[] = "[KD_RX_LIB]KD_RX_SWC_Stop";
constexpr char kSetCountTag[] = "[KD_RX_LIB]KD_RX_SWC_SetCount";
constexpr char kGetCountTag[] = "[KD_RX_LIB]KD_RX_SWC_GetCount";
constexpr char kChannelInvalid[] = "[Error] Channel is Invalid\r\n";
constexpr char kChannelOrCountRefused[] = "[Error] Channel is Invalid or pCount is NULL\r\n";

}  // namespace

extern "C" {

KDRX_API KD_STATUS KD_RX_SWC_SetMode(KD_HANDLE handle, uint32_t mask, uint16_t mode) {
  if (KD_STATUS refused = CheckChannelCall(handle, kSetModeTag, kCounterChannels, mask, true, kChannelInvalid);
      refused != KD_OK) {
    return refused;
  }
  return SendValues(handle, rxwire::kSwcSetMode, mask, &mode, 1);
}

KDRX_API KD_STATUS KD_RX_SWC_Start(KD_HANDLE handle, uint32_t mask) {
  return SendChannelCommand(handle, kStartTag, kCounterChannels, rxwire::kSwcStart, mask);
}

KDRX_API KD_STATUS KD_RX_SWC_Stop(KD_HANDLE handle, uint32_t mask) {
  return SendChannelCommand(handle, kStopTag, kCounterChannels, rxwire::kSwcStop, mask);
}

KDRX_API KD_STATUS KD_RX_SWC_SetCount(KD_HANDLE handle, uint32_t mask, const uint32_t* pCount) {
  if (KD_STATUS refused =
          CheckChannelCall(handle, kSetCountTag, kCounterChannels, mask, pCount != nullptr, kChannelOrCountRefused);
      refused != KD_OK) {
    return refused;
  }
  return SendValues(handle, rxwire::kSwcSetCount, mask, pCount, kCounterChannels.ValuesFor(mask));
}

KDRX_API KD_STATUS KD_RX_SWC_GetCount(KD_HANDLE handle, uint32_t mask, uint32_t* pCount) {
  if (KD_STATUS refused =
          CheckChannelCall(handle, kGetCountTag, kCounterChannels, mask, pCount != nullptr, kChannelOrCountRefused);
      refused != KD_OK) {
    return refused;
  }
  const KD_STATUS status = ReceiveValues(handle, rxwire::kSwcGetCount, mask, pCount, kCounterChannels.ValuesFor(mask));
  if (status != KD_OK) log::Trace(kGetCountTag, "[Error] ソフトウェアカウンタのカウント値取得に失敗しました\r\n");
  return status;
}

}  // extern "C"
