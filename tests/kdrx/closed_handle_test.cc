// Every export that takes a device handle or a KDU index, called once the
// device is closed: a LAN board and a USB board (rxsim through umockdev),
// opened, closed, then used again. A closed handle still lies in the table
// but names no device, so nothing may reach a channel or a board.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "usb_boards.h"

namespace kdrx {
namespace {

using testing::LoadedLibrary;
using testing::UsbBoards;

// Held as a 64-bit number so that every export's result, whether a status, a flag, a socket or a
// KDU index, compares against one type; it is the default expectation of both case lists.
constexpr std::int64_t kInvalid = KD_INVALID_HANDLE;

// A thread body that does nothing; it gives KD_RX_StartSubThread a real function, so the only
// reason left for a refusal is the closed handle.
std::uint32_t IgnoreThread(KD_HANDLE) { return 0; }

// One export called on a closed handle. The name feeds SCOPED_TRACE, and the call widens the
// export's result to 64 bits. The expectation stays KD_INVALID_HANDLE unless a case sets its own,
// as the queries for the check flag, interface type, KDU index, socket and sub thread do.
struct HandleCase {
  const char* name;
  std::function<std::int64_t(KD_HANDLE)> call;
  std::int64_t expected = kInvalid;
};

// Buffers large enough for every call below, so that no argument check
// stands in for the handle's.
struct Scratch {
  // 1024 bytes covers the largest transfer below, the 256-byte code flash read and write, and
  // every other buffer argument.
  std::uint8_t bytes[1024] = {};
  std::uint16_t words[8] = {};
  std::uint32_t longs[8] = {};
  // Values for the three double pointers of KD_RX_PTC_SetPWM; KD_RX_DAC_SetMode also takes the
  // first of them.
  double doubles[3] = {1000.0, 50.0, 0.0};
  // Shared output for every count, version or status pointer; the cases overwrite it freely and
  // nothing reads it back.
  std::uint32_t count = 0;
  std::uint16_t mode = 0;
  void* misc = nullptr;
  // Filled in by HandleCases before the monitoring start case uses it.
  KD_EVENT_PARAM events{};
};

// The lambdas capture s by reference, so the Scratch passed in must outlive the returned vector;
// the test keeps it alive across both loops.
std::vector<HandleCase> HandleCases(Scratch& s) {
  // Nonzero thread, message and mask, so the start request is filled in as an application would
  // fill it.
  s.events.targetThread = 1;
  s.events.eventMessage = 0x400;
  s.events.enableMask = 1;
  // KD_RX_Close is among the cases, so a second close of a closed handle must be refused like any
  // other call. The stop case passes no parameters at all.
  return {
      {"KD_RX_CheckHandle (still in the table)", [](KD_HANDLE h) { return KD_RX_CheckHandle(h); }, 1},
      {"KD_RX_GetInterfaceType", [](KD_HANDLE h) { return KD_RX_GetInterfaceType(h); }, 0},
      {"KD_RX_GetKDUHandle", [](KD_HANDLE h) { return KD_RX_GetKDUHandle(h); }, 0},
      {"KD_RX_GetSocket", [](KD_HANDLE h) { return KD_RX_GetSocket(h); }, -1},
      {"KD_RX_CheckSubThread", [](KD_HANDLE h) { return KD_RX_CheckSubThread(h); }, 0},
      {"KD_RX_SetMisc", [&](KD_HANDLE h) { return KD_RX_SetMisc(h, s.bytes, 4); }},
      {"KD_RX_GetMisc", [&](KD_HANDLE h) { return KD_RX_GetMisc(h, &s.misc); }},
      {"KD_RX_NoDataCommand", [](KD_HANDLE h) { return KD_RX_NoDataCommand(h, 0x0001, 0); }},
      {"KD_RX_SendDataCommand",
       [&](KD_HANDLE h) { return KD_RX_SendDataCommand(h, 0x8001, 0, s.bytes, 4, &s.count, 0); }},
      {"KD_RX_ReceiveDataCommand",
       [&](KD_HANDLE h) { return KD_RX_ReceiveDataCommand(h, 0x0002, 0, s.bytes, 4, &s.count, 0); }},
      {"KD_RX_SendReceiveDataCommand",
       [&](KD_HANDLE h) { return KD_RX_SendReceiveDataCommand(h, 0x8003, 0, s.bytes, 4, &s.count, &s.count, 0); }},
      {"KD_RX_Send", [&](KD_HANDLE h) { return KD_RX_Send(h, s.bytes, 4, &s.count); }},
      {"KD_RX_Receive", [&](KD_HANDLE h) { return KD_RX_Receive(h, s.bytes, 4, &s.count); }},
      {"KD_RX_GetQueueStatus", [&](KD_HANDLE h) { return KD_RX_GetQueueStatus(h, &s.count); }},
      {"KD_RX_Purge", [](KD_HANDLE h) { return KD_RX_Purge(h, KD_PURGE_RX | KD_PURGE_TX); }},
      {"KD_RX_SetTimeouts", [](KD_HANDLE h) { return KD_RX_SetTimeouts(h, 100, 100); }},
      {"KD_RX_GetFirmwareVersion", [&](KD_HANDLE h) { return KD_RX_GetFirmwareVersion(h, &s.count); }},
      {"KD_RX_GetOperationMode", [&](KD_HANDLE h) { return KD_RX_GetOperationMode(h, &s.mode); }},
      {"KD_RX_GetHardwareStatus", [&](KD_HANDLE h) { return KD_RX_GetHardwareStatus(h, &s.count); }},
      {"KD_RX_Initialize", [](KD_HANDLE h) { return KD_RX_Initialize(h, 0); }},
      {"KD_RX_WriteData", [&](KD_HANDLE h) { return KD_RX_WriteData(h, 0x1000, s.bytes, 4, 1); }},
      {"KD_RX_ReadData", [&](KD_HANDLE h) { return KD_RX_ReadData(h, 0x1000, s.bytes, 4, 1); }},
      {"KD_RX_Abort", [](KD_HANDLE h) { return KD_RX_Abort(h); }},
      {"KD_RX_Close", [](KD_HANDLE h) { return KD_RX_Close(h); }},
      {"KD_RX_FLASH_Start", [](KD_HANDLE h) { return KD_RX_FLASH_Start(h); }},
      {"KD_RX_FLASH_Finish", [](KD_HANDLE h) { return KD_RX_FLASH_Finish(h); }},
      {"KD_RX_FLASH_WriteData", [&](KD_HANDLE h) { return KD_RX_FLASH_WriteData(h, 0xFFF80000u, s.bytes, 256); }},
      {"KD_RX_FLASH_ReadData", [&](KD_HANDLE h) { return KD_RX_FLASH_ReadData(h, 0xFFF80000u, s.bytes, 256); }},
      {"KD_RX_FLASH_WriteDataWithProgress",
       [&](KD_HANDLE h) { return KD_RX_FLASH_WriteDataWithProgress(h, 0xFFF80000u, s.bytes, 256, nullptr, nullptr); }},
      {"KD_RX_FLASH_ReadDataWithProgress",
       [&](KD_HANDLE h) { return KD_RX_FLASH_ReadDataWithProgress(h, 0xFFF80000u, s.bytes, 256, nullptr, nullptr); }},
      {"KD_RX_FLASH_Erase", [](KD_HANDLE h) { return KD_RX_FLASH_Erase(h, 0, 0, 1); }},
      {"KD_RX_FLASH_GetBlankAddress", [&](KD_HANDLE h) { return KD_RX_FLASH_GetBlankAddress(h, 0, &s.count); }},
      {"KD_RX_WriteDataIntoDataFlash",
       [&](KD_HANDLE h) { return KD_RX_WriteDataIntoDataFlash(h, 0x00100000u, s.bytes, 128); }},
      {"KD_RX_ReadDataFromDataFlash",
       [&](KD_HANDLE h) { return KD_RX_ReadDataFromDataFlash(h, 0x00100000u, s.bytes, 128); }},
      {"KD_RX_EraseDataFlash", [](KD_HANDLE h) { return KD_RX_EraseDataFlash(h, 38, 1); }},
      {"KD_RX_CheckBlankInDataFlash",
       [&](KD_HANDLE h) { return KD_RX_CheckBlankInDataFlash(h, 0x00100000u, &s.mode); }},
      {"KD_RX_DFlashSysRead", [&](KD_HANDLE h) { return KD_RX_DFlashSysRead(h, 48, 2, s.bytes); }},
      {"KD_RX_DFlashSysWrite", [&](KD_HANDLE h) { return KD_RX_DFlashSysWrite(h, 48, 2, s.bytes); }},
      {"KD_RX_PTC_SetMode", [](KD_HANDLE h) { return KD_RX_PTC_SetMode(h, 1, 0); }},
      {"KD_RX_PTC_SetPWM",
       [&](KD_HANDLE h) { return KD_RX_PTC_SetPWM(h, 1, 1.0e6, &s.doubles[0], &s.doubles[1], &s.doubles[2]); }},
      {"KD_RX_PTC_Start", [](KD_HANDLE h) { return KD_RX_PTC_Start(h, 1); }},
      {"KD_RX_PTC_Stop", [](KD_HANDLE h) { return KD_RX_PTC_Stop(h, 1); }},
      {"KD_RX_PTC_ReadStatus", [&](KD_HANDLE h) { return KD_RX_PTC_ReadStatus(h, &s.count); }},
      {"KD_RX_PTC_SetCount", [&](KD_HANDLE h) { return KD_RX_PTC_SetCount(h, 1, s.words); }},
      {"KD_RX_PTC_GetCount", [&](KD_HANDLE h) { return KD_RX_PTC_GetCount(h, 1, s.words); }},
      {"KD_RX_PTC_SetNumberOfPulse", [](KD_HANDLE h) { return KD_RX_PTC_SetNumberOfPulse(h, 1, 10); }},
      {"KD_RX_PTC_GetNumberOfPulse", [&](KD_HANDLE h) { return KD_RX_PTC_GetNumberOfPulse(h, 1, s.longs); }},
      {"KD_RX_DAC_SetMode", [&](KD_HANDLE h) { return KD_RX_DAC_SetMode(h, 1, &s.doubles[0], 0, 1, 0); }},
      {"KD_RX_DAC_WriteData", [&](KD_HANDLE h) { return KD_RX_DAC_WriteData(h, 1, s.words); }},
      {"KD_RX_DAC_ReadData", [&](KD_HANDLE h) { return KD_RX_DAC_ReadData(h, 1, s.words); }},
      {"KD_RX_DAC_Start", [](KD_HANDLE h) { return KD_RX_DAC_Start(h, 1); }},
      {"KD_RX_DAC_Stop", [](KD_HANDLE h) { return KD_RX_DAC_Stop(h, 1); }},
      {"KD_RX_DAC_GetCount", [&](KD_HANDLE h) { return KD_RX_DAC_GetCount(h, 1, s.longs); }},
      {"KD_RX_SWC_SetMode", [](KD_HANDLE h) { return KD_RX_SWC_SetMode(h, 1, 0); }},
      {"KD_RX_SWC_Start", [](KD_HANDLE h) { return KD_RX_SWC_Start(h, 1); }},
      {"KD_RX_SWC_Stop", [](KD_HANDLE h) { return KD_RX_SWC_Stop(h, 1); }},
      {"KD_RX_SWC_SetCount", [&](KD_HANDLE h) { return KD_RX_SWC_SetCount(h, 1, s.longs); }},
      {"KD_RX_SWC_GetCount", [&](KD_HANDLE h) { return KD_RX_SWC_GetCount(h, 1, s.longs); }},
      {"KD_RX_SCI_SetMode", [](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 0, 0, 0, nullptr, 0); }},
      {"KD_RX_SCI_ReadStatus", [&](KD_HANDLE h) { return KD_RX_SCI_ReadStatus(h, 0, s.bytes, &s.count); }},
      {"KD_RX_SCI_SendData", [&](KD_HANDLE h) { return KD_RX_SCI_SendData(h, 0, s.bytes, 4, &s.count); }},
      {"KD_RX_SCI_ReceiveData", [&](KD_HANDLE h) { return KD_RX_SCI_ReceiveData(h, 0, s.bytes, 4, &s.count); }},
      {"KD_RX_PORT_Write8Bit", [](KD_HANDLE h) { return KD_RX_PORT_Write8Bit(h, 0, 0x55, 0xFF); }},
      {"KD_RX_PORT_Read8Bit", [&](KD_HANDLE h) { return KD_RX_PORT_Read8Bit(h, 0, s.bytes); }},
      {"KD_RX_StartSubThread", [](KD_HANDLE h) { return KD_RX_StartSubThread(h, &IgnoreThread); }},
      {"KD_RX_ExitSubThread", [](KD_HANDLE h) { return KD_RX_ExitSubThread(h); }},
      {"KD_RX_ReadSubData", [&](KD_HANDLE h) { return KD_RX_ReadSubData(h, s.bytes, 4, &s.count, 50); }},
      {"KD_RX_PurgeSub", [](KD_HANDLE h) { return KD_RX_PurgeSub(h, KD_PURGE_RX); }},
      {"KD_RX_EVENT_SetMonitoring (start)",
       [&](KD_HANDLE h) { return KD_RX_EVENT_SetMonitoring(h, &s.events, nullptr); }},
      {"KD_RX_EVENT_SetMonitoring (stop)", [](KD_HANDLE h) { return KD_RX_EVENT_SetMonitoring(h, nullptr, nullptr); }},
  };
}

// The same shape as HandleCase, for exports that take a KDU index instead of a handle.
struct IndexCase {
  const char* name;
  std::function<std::int64_t(std::uint32_t)> call;
  std::int64_t expected = kInvalid;
};

// Captures s and overlapped by reference, so both must outlive the returned cases; overlapped
// carries the eventfd that the mode 1 wait is given.
std::vector<IndexCase> IndexCases(Scratch& s, KDU_OVERLAPPED& overlapped) {
  // Static, so the lambda can name it without capturing it; its eight bytes go to
  // KDU_SendControlTransfer with a length of 8.
  static const std::uint8_t kVersionRequest[8] = {0xC0, 0xDC, 0, 0, 0, 0, 4, 0};
  return {
      // A free slot tells its (empty) path.
      {"KDU_GetDevicePathW", [&](std::uint32_t i) {
         // Sixteen UTF-16 units, with a capacity of 16 passed along. This is the one index case
         // expected to answer KD_OK, since a free slot still reports its path.
         char16_t path[16];
         return KDU_GetDevicePathW(i, path, 16, &s.count, nullptr, nullptr, nullptr);
       }, KD_OK},
      {"KDU_Close", [](std::uint32_t i) { return KDU_Close(i); }},
      {"KDU_Read", [&](std::uint32_t i) { return KDU_Read(i, s.bytes, 4, &s.count); }},
      {"KDU_Write", [&](std::uint32_t i) { return KDU_Write(i, s.bytes, 4, &s.count); }},
      {"KDU_GetQueueStatus", [&](std::uint32_t i) { return KDU_GetQueueStatus(i, &s.count); }},
      {"KDU_Purge", [](std::uint32_t i) { return KDU_Purge(i, KD_PURGE_RX | KD_PURGE_TX); }},
      {"KDU_SetTimeouts", [](std::uint32_t i) { return KDU_SetTimeouts(i, 100, 100); }},
      {"KDU_ResetDevice", [](std::uint32_t i) { return KDU_ResetDevice(i); }},
      {"KDU_GetDeviceDescriptor", [&](std::uint32_t i) { return KDU_GetDeviceDescriptor(i, s.bytes, &s.count); }},
      {"KDU_GetConfigDescriptor", [&](std::uint32_t i) { return KDU_GetConfigDescriptor(i, s.bytes, &s.count); }},
      {"KDU_GetSerialNumber", [&](std::uint32_t i) {
         // Nine units: room for an eight-character serial such as RXCLOSE1 and its terminator.
         char16_t serial[9];
         return KDU_GetSerialNumber(i, serial, &s.count);
       }},
      {"KDU_GetDeviceParam", [&](std::uint32_t i) { return KDU_GetDeviceParam(i, s.bytes); }},
      {"KDU_SetRxParam", [](std::uint32_t i) { return KDU_SetRxParam(i, nullptr); }},
      {"KDU_SendControlTransfer",
       [&](std::uint32_t i) { return KDU_SendControlTransfer(i, kVersionRequest, 8, s.bytes, 4, &s.count); }},
      {"KDU_WaitRx (mode 0)", [&](std::uint32_t i) { return KDU_WaitRx(i, 0, nullptr, 50, &s.count); }},
      {"KDU_WaitRx (mode 1)", [&](std::uint32_t i) { return KDU_WaitRx(i, 1, &overlapped, 50, &s.count); }},
      {"KD_USB_ReadSerialW", [](std::uint32_t i) {
         // The same nine units for an eight-character serial and its terminator.
         char16_t serial[9];
         return KD_USB_ReadSerialW(i, serial);
       }},
      {"KD_USB_ReadSerialA", [](std::uint32_t i) {
         // The narrow-character form needs the same nine bytes.
         char serial[9];
         return KD_USB_ReadSerialA(i, serial);
       }},
      {"KD_USB_ReadIFVersion", [&](std::uint32_t i) { return KD_USB_ReadIFVersion(i, s.bytes); }},
      {"KD_USB_ReadStatus", [&](std::uint32_t i) { return KD_USB_ReadStatus(i, s.bytes); }},
      {"KD_USB_ReadSFR", [&](std::uint32_t i) { return KD_USB_ReadSFR(i, 0x10, s.bytes); }},
      {"KD_USB_WriteSFR", [](std::uint32_t i) { return KD_USB_WriteSFR(i, 0x10, 1, 0); }},
      {"KD_USB_EEWriteEnable", [](std::uint32_t i) { return KD_USB_EEWriteEnable(i, 1); }},
      {"KD_USB_EERead", [&](std::uint32_t i) { return KD_USB_EERead(i, 0x1F10, s.bytes, 4); }},
      {"KD_USB_EEByteWrite", [](std::uint32_t i) { return KD_USB_EEByteWrite(i, 0x1F10, 0x5A); }},
      {"KD_USB_EEPageWrite", [&](std::uint32_t i) { return KD_USB_EEPageWrite(i, 0x1F10, s.bytes, 4); }},
      {"KD_USB_EEWriteSerialW", [](std::uint32_t i) { return KD_USB_EEWriteSerialW(i, u"RXCLOSE2"); }},
      {"KD_USB_EEWriteSerialA", [](std::uint32_t i) { return KD_USB_EEWriteSerialA(i, "RXCLOSE2"); }},
      {"KD_USB_EEReadSerialW", [](std::uint32_t i) {
         // Room for the eight-character serial the EEPROM read would return, plus the terminator.
         char16_t serial[9];
         return KD_USB_EEReadSerialW(i, serial);
       }},
      {"KD_USB_EEReadSerialA", [](std::uint32_t i) {
         // Narrow-character counterpart, also eight characters and a terminator.
         char serial[9];
         return KD_USB_EEReadSerialA(i, serial);
       }},
      {"KD_USB_EEWriteUA", [&](std::uint32_t i) { return KD_USB_EEWriteUA(i, s.bytes, 4); }},
      {"KD_USB_EEReadUA", [&](std::uint32_t i) { return KD_USB_EEReadUA(i, s.bytes, 4); }},
      {"KD_USB_EESetPowerConfig", [](std::uint32_t i) { return KD_USB_EESetPowerConfig(i, 100); }},
      {"KD_USB_EESetID", [](std::uint32_t i) { return KD_USB_EESetID(i, 0x1234, 0x5678); }},
  };
}

// One board on the LAN and on USB at once.
class ClosedHandles : public ::testing::Test {
 protected:
  // One rxsim board, started with --usb and the serial RXCLOSE1, serves both the loopback port and
  // the emulated USB device. The library is loaded with the same LAN ini the other fixtures use.
  ClosedHandles() : boards_({"--usb", "serial=RXCLOSE1"}), library_(std::string("[LAN]\nDisconnectTimeout=1000\n")) {}

  // Declared before library_, so the board is up before the library loads and is torn down only
  // after the library is unloaded.
  UsbBoards boards_;
  LoadedLibrary library_;
};

TEST_F(ClosedHandles, EveryExportRefusesThemAndNothingReachesTheBoard) {
  // The LAN side of the same board listens on loopback at the port the process reports.
  const std::string address = "127.0.0.1:" + std::to_string(boards_.process().port());
  KD_HANDLE lan = nullptr, usb = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrA(&lan, address.c_str(), KD_IF_LAN), KD_OK);
  // The USB side is opened by its serial rather than by an address.
  ASSERT_EQ(KD_RX_OpenByAddrW(&usb, u"RXCLOSE1", KD_IF_USB), KD_OK);
  // The KDU index is read while the USB handle is still open, because after the close the same
  // query answers 0, as the case list expects.
  const std::uint32_t kdu = KD_RX_GetKDUHandle(usb);
  ASSERT_NE(kdu, 0u);
  ASSERT_EQ(KD_RX_Close(lan), KD_OK);
  ASSERT_EQ(KD_RX_Close(usb), KD_OK);
  // Drops what the board recorded during the opens and closes, so the final check sees only
  // traffic the cases caused.
  boards_.process().Received();

  Scratch scratch;
  // Each case runs against both closed handles with the same expectation, so LAN and USB must
  // refuse alike.
  for (const HandleCase& c : HandleCases(scratch)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(lan), c.expected) << "LAN";
    EXPECT_EQ(c.call(usb), c.expected) << "USB";
  }
  // A real nonblocking eventfd, so the mode 1 wait gets a usable event and its refusal can only
  // come from the freed index; the other two fields start at zero.
  KDU_OVERLAPPED overlapped{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), 0, 0};
  // eventfd returns -1 when it fails, and the wait case would then be handed no event at all.
  ASSERT_GE(overlapped.event, 0);
  for (const IndexCase& c : IndexCases(scratch, overlapped)) {
    SCOPED_TRACE(c.name);
    // The index no longer names an open device; every case except the path query expects
    // KD_INVALID_HANDLE.
    EXPECT_EQ(c.call(kdu), c.expected);
  }
  // The test created this descriptor and closes it itself after the last wait.
  close(overlapped.event);
  // Empty means that no case reached the board, not even the writes to flash, EEPROM, ports or
  // serials.
  EXPECT_TRUE(boards_.process().Received().empty());
}

}  // namespace
}  // namespace kdrx
