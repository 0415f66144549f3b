// The 16-bit timer unit: channel modes, PWM output, start and stop, status,
// counters and the pulse count of a PWM output, behind KD_RX_PTC_*
// (exports/timer.cc).
#include "device/timer.h"

#include "core/library.h"
#include "core/user_log.h"
#include "device/io_commands.h"
#include "device/io_payloads.h"
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

namespace kdrx {

using namespace io;

namespace {

constexpr char kSetModeTag[] = "[KD_RX_LIB]KD_RX_PTC_SetMode";
constexpr char kSetPwmTag[] = "[KD_RX_LIB]KD_RX_PTC_SetPWM";
constexpr char kStartTag[] = "[KD_RX_LIB]KD_RX_PTC_Start";
constexpr char kStopTag[] = "[KD_RX_LIB]KD_RX_PTC_Stop";
constexpr char kReadStatusTag[] = "[KD_RX_LIB]KD_RX_PTC_ReadStatus";
constexpr char kSetCountTag[] = "[KD_RX_LIB]KD_RX_PTC_SetCount";
constexpr char kGetCountTag[] = "[KD_RX_LIB]KD_RX_PTC_GetCount";
constexpr char kSetPulseTag[] = "[KD_RX_LIB]KD_RX_PTC_SetNumberOfPulse";
constexpr char kGetPulseTag[] = "[KD_RX_LIB]KD_RX_PTC_GetNumberOfPulse";

// The mask lines differ in their padding per call.
constexpr char kMaskLine[] = "Set CH : 0x%04X\r\n";
// The shared refusal texts for the mode and PWM calls.
constexpr char kChannelInvalid[] = "[Error] Channel is Invalid\r\n";
constexpr char kInvalidArgs[] = "[Error] Invalid Args\r\n";

// Writes three lines: a blank one, "Start...", and the channel mask in the caller's format.
void TraceOpening(const char* tag, const char* maskFormat, std::uint32_t mask) {
  log::Trace(tag, "\r\n");
  log::Trace(tag, "Start...\r\n");
  log::Trace(tag, maskFormat, mask);
}

// The names of the mode word's fields; null for a value without one.
const char* ModeName(unsigned modeField) {
  // The mode field is the word's high byte.
  switch (modeField) {
    case 0x0000:
      return "Disable";
    case 0x1100:
      return "Count FALL";
    case 0x1200:
      return "Count RISE";
    case 0x1300:
      return "Count BOTH";
    case 0x2000:
      return "Count 2Phase";
    case 0x4000:
      return "Pwm";
    default:
      return nullptr;
  }
}

const char* OutputPinName(unsigned pinField) {
  switch (pinField) {
    case 1:
      return "A";
    case 2:
      return "B";
    case 4:
      return "C";
    case 8:
      return "D";
    default:
      return nullptr;
  }
}

// The three fields of a mode word, for the trace; the word is sent as it
// is, valid or not.
void TraceModeWord(const char* tag, std::uint16_t mode) {
  // For example, the mode 0x4012 traces as mode "Pwm" (0x4000), clock A (0x10) and output pin B
  // (0x2).
  const unsigned modeField = mode & 0xFF00u;
  if (const char* name = ModeName(modeField)) {
    log::Trace(tag, "Mode    : %s\r\n", name);
  } else {
    log::Trace(tag, "Mode    : Invalid(0x%04X)\r\n", modeField);
  }
  const unsigned clockField = mode & 0x00F0u;
  // Clock fields 0x10 to 0x80 map to the letters A to H; for example, 0x30 gives 'A' + 3 - 1 =
  // 'C', and 0x00 or 0x90 is traced as invalid.
  if (clockField >= 0x10 && clockField <= 0x80) {
    log::Trace(tag, "Clock   : %c\r\n", static_cast<char>('A' + (clockField >> 4) - 1));
  } else {
    log::Trace(tag, "Clock   : Invalid(0x%04X)\r\n", clockField);
  }
  // Each output pin is a single bit, so a combination such as 3 is traced as invalid.
  const unsigned pinField = mode & 0x000Fu;
  if (const char* name = OutputPinName(pinField)) {
    log::Trace(tag, "Out Pin : %s\r\n", name);
  } else {
    log::Trace(tag, "Out Pin : Invalid(0x%04X)\r\n", pinField);
  }
}

void TracePwmValues(const char* tag, const PwmValues& values) {
  log::Trace(tag, "Freqency : %.1lf[Hz]\r\n", values.frequency);
  log::Trace(tag, "Duty     : %.3lf\r\n", values.duty);
  log::Trace(tag, "Phase    : %.3lf\r\n", values.phase);
}

// The opening trace of start and stop.
void TraceStartOrStop(const char* tag, std::uint32_t mask) { TraceOpening(tag, kMaskLine, mask); }

}  // namespace

KD_STATUS device::SetTimerMode(DeviceEntry& entry, std::uint32_t mask, std::uint16_t mode) {
  if (KD_STATUS refused = CheckChannelArgs(kSetModeTag, kTimerChannels, mask, true, kChannelInvalid);
      refused != KD_OK) {
    return refused;
  }
  TraceOpening(kSetModeTag, "Set CH  : 0x%04X\r\n", mask);
  TraceModeWord(kSetModeTag, mode);
  // A single mode word is sent for all the channels in the mask.
  return SendValues(entry, rxwire::kPtcSetMode, mask, &mode, 1);
}

KD_STATUS device::SetTimerPwm(DeviceEntry& entry, std::uint32_t mask, double clock, double* pFrequency, double* pDuty,
                              double* pPhase) {
  // A null pFrequency is refused together with a bad mask; pDuty and pPhase may be null and are
  // then replaced by the defaults.
  if (KD_STATUS refused = CheckChannelArgs(kSetPwmTag, kTimerChannels, mask, pFrequency != nullptr, kInvalidArgs);
      refused != KD_OK) {
    return refused;
  }
  // This check comes after the null check, so *pFrequency can be read here.
  if (!PwmRequestValid(*pFrequency, pDuty, pPhase)) return RefuseArguments(kSetPwmTag, kInvalidArgs);
  const PwmValues requested{*pFrequency, pDuty ? *pDuty : kDefaultPwmDuty, pPhase ? *pPhase : kDefaultPwmPhase};
  TraceOpening(kSetPwmTag, "Set CH   : 0x%04X\r\n", mask);
  log::Trace(kSetPwmTag, "Clock    : %.1lf[Hz]\r\n", clock);
  log::Trace(kSetPwmTag, "----- Before Setting -----\r\n");
  TracePwmValues(kSetPwmTag, requested);
  // The same block carries the request out and the board's answer back, and it is decoded again
  // after the call.
  PwmBlock block = EncodePwmBlock(clock, requested);
  const KD_STATUS status = protocol::SendReceiveDataCommand(entry, rxwire::kPtcSetPwm, 0, block.data(), block.size(),
                                                            nullptr, nullptr, mask);
  // On failure, none of the caller's values are changed.
  if (status != KD_OK) {
    log::Trace(kSetPwmTag, "[Error] PWM出力の設定に失敗しました。\r\n");
    return status;
  }
  // The board rounds the request to what its counter can produce and
  // reports what it applied; the caller gets those values.
  const PwmValues applied = DecodePwmBlock(block);
  *pFrequency = applied.frequency;
  log::Trace(kSetPwmTag, "----- After Setting -----\r\n");
  TracePwmValues(kSetPwmTag, applied);
  if (pDuty) *pDuty = applied.duty;
  if (pPhase) *pPhase = applied.phase;
  return KD_OK;
}

KD_STATUS device::StartTimers(DeviceEntry& entry, std::uint32_t mask) {
  // Start and stop differ only in the command and the tag; both send just the channel mask.
  return SendChannelCommand(entry, kStartTag, kTimerChannels, rxwire::kPtcStart, mask, TraceStartOrStop);
}

KD_STATUS device::StopTimers(DeviceEntry& entry, std::uint32_t mask) {
  return SendChannelCommand(entry, kStopTag, kTimerChannels, rxwire::kPtcStop, mask, TraceStartOrStop);
}

KD_STATUS device::ReadTimerStatus(DeviceEntry& entry, std::uint32_t* pStatus) {
  if (!pStatus) return RefuseArguments(kReadStatusTag, "[Error] pStatus is NULL\r\n");
  // A single value is read into pStatus, with port 0.
  const KD_STATUS status = ReceiveValues(entry, rxwire::kPtcReadStatus, 0, pStatus, 1);
  if (status != KD_OK) log::Trace(kReadStatusTag, "[Error] 16ビットタイマの動作状態取得に失敗しました\r\n");
  return status;
}

KD_STATUS device::SetTimerCounts(DeviceEntry& entry, std::uint32_t mask, const std::uint16_t* pCount) {
  if (KD_STATUS refused = CheckChannelArgs(kSetCountTag, kTimerChannels, mask, pCount != nullptr,
                                           "[Error] Channel is Invalid or pCount is NULL\r\n");
      refused != KD_OK) {
    return refused;
  }
  TraceOpening(kSetCountTag, kMaskLine, mask);
  // pCount must hold as many values as kTimerChannels.ValuesFor(mask) gives for this mask, since
  // that many are sent.
  return SendValues(entry, rxwire::kPtcSetCount, mask, pCount, kTimerChannels.ValuesFor(mask));
}

KD_STATUS device::GetTimerCounts(DeviceEntry& entry, std::uint32_t mask, std::uint16_t* pCount) {
  if (KD_STATUS refused =
          CheckChannelArgs(kGetCountTag, kTimerChannels, mask, pCount != nullptr, "[Error] Channel is Invalid or \r\n");
      refused != KD_OK) {
    return refused;
  }
  // The same count of values is written into pCount.
  const KD_STATUS status = ReceiveValues(entry, rxwire::kPtcGetCount, mask, pCount, kTimerChannels.ValuesFor(mask));
  if (status != KD_OK) log::Trace(kGetCountTag, "[Error] 16ビットタイマのカウント値取得に失敗しました\r\n");
  return status;
}

KD_STATUS device::SetTimerPulseCount(DeviceEntry& entry, std::uint32_t mask, std::uint32_t nPulse) {
  // A pulse count of 0 is refused together with a bad mask.
  if (KD_STATUS refused = CheckChannelArgs(kSetPulseTag, kTimerChannels, mask, nPulse != 0,
                                           "[Error] Channel is Invalid or nPulse is Zero\r\n");
      refused != KD_OK) {
    return refused;
  }
  TraceOpening(kSetPulseTag, kMaskLine, mask);
  // One pulse count is sent for the whole mask.
  return SendValues(entry, rxwire::kPtcSetNumberOfPulse, mask, &nPulse, 1);
}

KD_STATUS device::GetTimerPulseCount(DeviceEntry& entry, std::uint32_t mask, std::uint32_t* pnPulse) {
  if (KD_STATUS refused = CheckChannelArgs(kGetPulseTag, kTimerChannels, mask, pnPulse != nullptr,
                                           "[Error] Channel is Invalid or pnPulse is NULL\r\n");
      refused != KD_OK) {
    return refused;
  }
  TraceOpening(kGetPulseTag, kMaskLine, mask);
  // A single count is read back whatever the mask selects.
  const KD_STATUS status = ReceiveValues(entry, rxwire::kPtcGetNumberOfPulse, mask, pnPulse, 1);
  if (status != KD_OK) log::Trace(kGetPulseTag, "[Error] PWM出力パルスの残パルス数取得に失敗しました\r\n");
  return status;
}

}  // namespace kdrx
