// The D/A converter, behind KD_RX_DAC_* (exports/dac.cc): conversion mode
// and frequency, output values, start, stop and the count of conversions
// still to run.
#include "device/dac.h"

#include "core/user_log.h"
#include "device/io_commands.h"
#include "device/io_payloads.h"
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

namespace kdrx {

using namespace io;

namespace {

// These tags prefix the trace lines of each D/A export.
constexpr char kSetModeTag[] = "[KD_RX_LIB]KD_RX_DAC_SetMode";
constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_DAC_WriteData";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_DAC_ReadData";
constexpr char kStartTag[] = "[KD_RX_LIB]KD_RX_DAC_Start";
constexpr char kStopTag[] = "[KD_RX_LIB]KD_RX_DAC_Stop";
constexpr char kGetCountTag[] = "[KD_RX_LIB]KD_RX_DAC_GetCount";
constexpr char kChannelOrDataRefused[] = "[Error] Channel is Invalid or pData is NULL\r\n";

}  // namespace

// pFrequency may be null. The mode is then encoded with 0.0 and nothing is written back. Otherwise
// it carries the requested frequency in and the encoded one out.
KD_STATUS device::SetDacMode(DeviceEntry& entry, std::uint32_t mask, double* pFrequency, std::uint32_t param4,
                             std::uint32_t conversionCount, std::uint32_t param6) {
  constexpr char kInvalidArgs[] = "[Error] Invalid Args\r\n";
  // The channel mask is checked first, and both refusals use the same "[Error] Invalid Args" text.
  if (KD_STATUS refused = CheckChannelArgs(kSetModeTag, kDacChannels, mask, true, kInvalidArgs); refused != KD_OK) {
    return refused;
  }
  // DacModeValid judges the frequency pointer and conversion count together, after the mask has
  // passed.
  if (!DacModeValid(pFrequency, conversionCount)) return RefuseArguments(kSetModeTag, kInvalidArgs);
  DacModeBlock block = EncodeDacModeBlock(pFrequency ? *pFrequency : 0.0, param4, conversionCount, param6);
  // No reply buffers are given, so the frequency written back below is decoded from the block this
  // call encoded, not from a board reply. The mask travels as the command's last argument.
  const KD_STATUS status = protocol::SendReceiveDataCommand(entry, rxwire::kDacSetMode, 0, block.data(), block.size(),
                                                            nullptr, nullptr, mask);
  if (status != KD_OK) {
    // On failure pFrequency keeps the caller's requested value.
    log::Trace(kSetModeTag, "[Error] DAコンバータの動作モード設定に失敗しました\r\n");
    return status;
  }
  // The board's conversion timer cannot hit every frequency: the caller
  // learns the one it runs at.
  if (pFrequency) *pFrequency = DecodeDacFrequency(block);
  return KD_OK;
}

KD_STATUS device::WriteDacData(DeviceEntry& entry, std::uint32_t mask, const std::uint16_t* pData) {
  if (KD_STATUS refused = CheckChannelArgs(kWriteTag, kDacChannels, mask, pData != nullptr, kChannelOrDataRefused);
      refused != KD_OK) {
    return refused;
  }
  // pData must hold one value for each entry ValuesFor gives for the mask.
  return SendValues(entry, rxwire::kDacWriteData, mask, pData, kDacChannels.ValuesFor(mask));
}

KD_STATUS device::ReadDacData(DeviceEntry& entry, std::uint32_t mask, std::uint16_t* pData) {
  if (KD_STATUS refused = CheckChannelArgs(kReadTag, kDacChannels, mask, pData != nullptr, kChannelOrDataRefused);
      refused != KD_OK) {
    return refused;
  }
  // Reading uses the same count rule as writing, so a buffer sized for WriteDacData also fits
  // here.
  const KD_STATUS status = ReceiveValues(entry, rxwire::kDacReadData, mask, pData, kDacChannels.ValuesFor(mask));
  if (status != KD_OK) log::Trace(kReadTag, "[Error] DAコンバータの読出しに失敗しました\r\n");
  return status;
}

KD_STATUS device::StartDac(DeviceEntry& entry, std::uint32_t mask) {
  return SendChannelCommand(entry, kStartTag, kDacChannels, rxwire::kDacStart, mask);
}

KD_STATUS device::StopDac(DeviceEntry& entry, std::uint32_t mask) {
  return SendChannelCommand(entry, kStopTag, kDacChannels, rxwire::kDacStop, mask);
}

KD_STATUS device::GetDacCount(DeviceEntry& entry, std::uint32_t mask, std::uint32_t* pCount) {
  if (KD_STATUS refused = CheckChannelArgs(kGetCountTag, kDacChannels, mask, pCount != nullptr,
                                           "[Error] Channel is Invalid or pCount is NULL\r\n");
      refused != KD_OK) {
    return refused;
  }
  // Only one value is read whatever the mask selects, so pCount needs room for a single count.
  const KD_STATUS status = ReceiveValues(entry, rxwire::kDacGetCount, mask, pCount, 1);
  if (status != KD_OK) log::Trace(kGetCountTag, "[Error] DAコンバータの残変換回数取得に失敗しました\r\n");
  return status;
}

}  // namespace kdrx
