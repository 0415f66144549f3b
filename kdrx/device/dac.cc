// The D/A converter: conversion mode and frequency, output values, start,
// stop and the count of conversions still to run.
#include "device/io_commands.h"
#include "device/io_payloads.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

using namespace kdrx;
using namespace kdrx::io;

namespace {

constexpr char kSetModeTag[] = "[KD_RX_LIB]KD_RX_DAC_SetMode";
constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_DAC_WriteData";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_DAC_ReadData";
constexpr char kStartTag[] = "[KD_RX_LIB]KD_RX_DAC_Start";
constexpr char kStopTag[] = "[KD_RX_LIB]KD_RX_DAC_Stop";
constexpr char kGetCountTag[] = "[KD_RX_LIB]KD_RX_DAC_GetCount";
constexpr char kChannelOrDataRefused[] = "[Error] Channel is Invalid or pData is NULL\r\n";

}  // namespace

extern "C" {

KDRX_API KD_STATUS KD_RX_DAC_SetMode(KD_HANDLE handle, uint32_t mask, double* pFrequency, uint32_t param4,
                                     uint32_t conversionCount, uint32_t param6) {
  constexpr char kInvalidArgs[] = "[Error] Invalid Args\r\n";
  if (KD_STATUS refused = CheckChannelCall(handle, kSetModeTag, kDacChannels, mask, true, kInvalidArgs);
      refused != KD_OK) {
    return refused;
  }
  if (!DacModeValid(pFrequency, conversionCount)) return RefuseArguments(kSetModeTag, kInvalidArgs);
  DacModeBlock block = EncodeDacModeBlock(pFrequency ? *pFrequency : 0.0, param4, conversionCount, param6);
  const KD_STATUS status = protocol::SendReceiveDataCommand(EntryOf(handle), rxwire::kDacSetMode, 0, block.data(),
                                                            block.size(), nullptr, nullptr, mask);
  if (status != KD_OK) {
    log::Trace(kSetModeTag, "[Error] DAコンバータの動作モード設定に失敗しました\r\n");
    return status;
  }
  // The board's conversion timer cannot hit every frequency: the caller
  // learns the one it runs at.
  if (pFrequency) *pFrequency = DecodeDacFrequency(block);
  return KD_OK;
}

KDRX_API KD_STATUS KD_RX_DAC_WriteData(KD_HANDLE handle, uint32_t mask, const uint16_t* pData) {
  if (KD_STATUS refused =
          CheckChannelCall(handle, kWriteTag, kDacChannels, mask, pData != nullptr, kChannelOrDataRefused);
      refused != KD_OK) {
    return refused;
  }
  return SendValues(handle, rxwire::kDacWriteData, mask, pData, kDacChannels.ValuesFor(mask));
}

KDRX_API KD_STATUS KD_RX_DAC_ReadData(KD_HANDLE handle, uint32_t mask, uint16_t* pData) {
  if (KD_STATUS refused =
          CheckChannelCall(handle, kReadTag, kDacChannels, mask, pData != nullptr, kChannelOrDataRefused);
      refused != KD_OK) {
    return refused;
  }
  const KD_STATUS status = ReceiveValues(handle, rxwire::kDacReadData, mask, pData, kDacChannels.ValuesFor(mask));
  if (status != KD_OK) log::Trace(kReadTag, "[Error] DAコンバータの読出しに失敗しました\r\n");
  return status;
}

KDRX_API KD_STATUS KD_RX_DAC_Start(KD_HANDLE handle, uint32_t mask) {
  return SendChannelCommand(handle, kStartTag, kDacChannels, rxwire::kDacStart, mask);
}

KDRX_API KD_STATUS KD_RX_DAC_Stop(KD_HANDLE handle, uint32_t mask) {
  return SendChannelCommand(handle, kStopTag, kDacChannels, rxwire::kDacStop, mask);
}

KDRX_API KD_STATUS KD_RX_DAC_GetCount(KD_HANDLE handle, uint32_t mask, uint32_t* pCount) {
  if (KD_STATUS refused = CheckChannelCall(handle, kGetCountTag, kDacChannels, mask, pCount != nullptr,
                                           "[Error] Channel is Invalid or pCount is NULL\r\n");
      refused != KD_OK) {
    return refused;
  }
  const KD_STATUS status = ReceiveValues(handle, rxwire::kDacGetCount, mask, pCount, 1);
  if (status != KD_OK) log::Trace(kGetCountTag, "[Error] DAコンバータの残変換回数取得に失敗しました\r\n");
  return status;
}

}  // extern "C"
