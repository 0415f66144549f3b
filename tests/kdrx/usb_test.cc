// The USB layer against boards that rxsim serves through umockdev: driver
// channels, the board searches and opens, raw transfers and the interface
// controller, all through the real libusb.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "platform/text.h"
#include "protocol/command_codes.h"
#include "usb/backend.h"
#include "usb/kdu.h"
#include "usb_boards.h"

namespace kdrx {
namespace {

using testing::AsOrdinaryUser;
using testing::LoadedLibrary;
using testing::UsbBoards;

bool LogHas(const std::string& text) {
  return log::Text().find(platform::Utf8ToUtf16(text)) != std::u16string::npos;
}

std::size_t LogCount(const std::string& text) {
  const std::u16string log = log::Text(), wanted = platform::Utf8ToUtf16(text);
  std::size_t count = 0;
  for (std::size_t at = log.find(wanted); at != std::u16string::npos; at = log.find(wanted, at + wanted.size())) ++count;
  return count;
}

// Three boards and a device that is not one, in this bus order:
//   port 1  RX0100AA  release 1.00 (never opened), EEPROM serial area blank, steered by control commands
//   port 2  RXNORM01  normal mode
//   port 3  RXBOOT01  user-boot mode
//   port 4  another vendor's device, made part of the class by the settings
class UsbBoardsTest : public ::testing::Test {
 protected:
  UsbBoardsTest()
      : boards_({"--usb", "serial=RX0100AA,release=0x0100,erased-serial", "--usb-board", "serial=RXNORM01",
                 "--usb-board", "serial=RXBOOT01,mode=user-boot,speed=full,self-powered", "--usb-device",
                 "0x046d:0xc52b"}),
        library_("[USB]\nDeviceIDs=1237:F110, 046D:C52B\n") {}

  // A KDU channel on the first board with pipes a, b.
  std::uint32_t OpenChannel(std::uint32_t a = 0, std::uint32_t b = 2) {
    std::uint32_t index = 0;
    EXPECT_EQ(KDU_OpenByPipe(0, &index, a, b), KD_OK);
    return index;
  }
  // The vendor requests the first board received since the last look.
  std::vector<std::string> ControlRequests() {
    std::vector<std::string> lines;
    for (const auto& line : boards_.process().Received())
      if (line.kind == "usb-control") lines.push_back(line.fields.at("request") + "/" + line.fields.at("value"));
    return lines;
  }
  std::string Eeprom(std::uint32_t address, std::uint32_t length) {
    return boards_.process().ControlOk("eeprom " + std::to_string(address) + " " + std::to_string(length));
  }

  UsbBoards boards_;
  LoadedLibrary library_;
};

TEST_F(UsbBoardsTest, ListingCountsTheClassAndRefusesOtherFlags) {
  std::uint32_t count = 99;
  EXPECT_EQ(KDU_ListDevices(&count, nullptr, 0), KD_INVALID_PARAMETER);
  EXPECT_EQ(KDU_ListDevices(&count, nullptr, KDU_LIST_NUMBER_ONLY | 1), KD_INVALID_PARAMETER);
  EXPECT_EQ(KDU_ListDevices(nullptr, nullptr, KDU_LIST_NUMBER_ONLY), KD_INVALID_PARAMETER);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(KDU_ListDevices(&count, nullptr, KDU_LIST_NUMBER_ONLY), KD_OK);
  EXPECT_EQ(count, 4u);
}

TEST_F(UsbBoardsTest, ChannelOpenRefusalsAndWhatAnOpenSlotTells) {
  std::uint32_t index = 7;
  EXPECT_EQ(KDU_OpenByPipe(0, &index, 10, 2), KD_INVALID_PARAMETER);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(KDU_OpenByPipe(-1, &index, 0, 2), KD_INVALID_PARAMETER);
  EXPECT_EQ(KDU_OpenByPipe(4, &index, 0, 2), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(KDU_OpenByPipe(0, nullptr, 0, 2), KD_INVALID_PARAMETER);
  // Pipe 5 does not exist; pipe 2 is an IN pipe and cannot be written.
  EXPECT_EQ(KDU_OpenByPipe(0, &index, 5, 2), KD_DEVICE_NOT_OPENED);
  EXPECT_EQ(KDU_OpenByPipe(0, &index, 2, 2), KD_DEVICE_NOT_OPENED);

  ASSERT_EQ(KDU_Open(1, &index), KD_OK);
  char16_t path[64];
  std::uint32_t length = 0, a = 9, b = 9;
  void* handle = nullptr;
  ASSERT_EQ(KDU_GetDevicePathW(index, path, 64, &length, &a, &b, &handle), KD_OK);
  EXPECT_EQ(std::u16string(path), u"usb:1-2:1.0");
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 2u);
  EXPECT_NE(handle, nullptr);
  // Cut to 9 characters and a NUL.
  ASSERT_EQ(KDU_GetDevicePathW(index, path, 10, &length, nullptr, nullptr, nullptr), KD_OK);
  EXPECT_EQ(std::u16string(path), u"usb:1-2:1");
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(KDU_GetDevicePathW(0, path, 10, &length, &a, &b, &handle), KD_INVALID_HANDLE);
  EXPECT_EQ(path[0], u'\0');
  EXPECT_EQ(handle, nullptr);

  std::uint8_t descriptor[18] = {};
  ASSERT_EQ(KDU_GetDeviceDescriptor(index, descriptor, &length), KD_OK);
  EXPECT_EQ(length, 18u);
  EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x1237);
  EXPECT_EQ(descriptor[10] | descriptor[11] << 8, 0xF110);
  std::uint8_t config[265] = {};
  ASSERT_EQ(KDU_GetConfigDescriptor(index, config, &length), KD_OK);
  EXPECT_EQ(length, 46u);
  EXPECT_EQ(config[9 + 9 + 2], 0x01);  // the first endpoint: OUT 0x01
  char16_t serial[9];
  ASSERT_EQ(KDU_GetSerialNumber(index, serial, &length), KD_OK);
  EXPECT_EQ(std::u16string(serial), u"RXNORM01");
  EXPECT_EQ(length, 18u);
  std::uint8_t parameters[64] = {};
  ASSERT_EQ(KDU_GetDeviceParam(index, parameters), KD_OK);
  EXPECT_EQ(parameters[24], 1);  // high speed
  EXPECT_EQ(KDU_SetTimeouts(index, 0, 0), KD_OK);
  EXPECT_EQ(KDU_Close(index), KD_OK);
  EXPECT_EQ(KDU_Close(index), KD_INVALID_HANDLE);
  EXPECT_EQ(KDU_GetDeviceDescriptor(index, descriptor, &length), KD_INVALID_HANDLE);
  EXPECT_EQ(KDU_GetDeviceDescriptor(257, descriptor, &length), KD_INVALID_HANDLE);
}

TEST_F(UsbBoardsTest, ReadTimesOutWithWhatCameAndPurgesDropIt) {
  const std::uint32_t sub = OpenChannel(1, 3);
  ASSERT_EQ(KDU_SetTimeouts(sub, 300, 0), KD_OK);
  boards_.process().ControlOk("sub-send 00112233445566778899");
  std::uint8_t buffer[64] = {};
  std::uint32_t read = 0;
  EXPECT_EQ(KDU_Read(sub, buffer, 64, &read), KD_TIMEOUT);
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(buffer[9], 0x99);
  // The bytes went to that read: nothing is left over.
  std::uint32_t waiting = 1;
  EXPECT_EQ(KDU_GetQueueStatus(sub, &waiting), KD_OK);
  EXPECT_EQ(waiting, 0u);

  boards_.process().ControlOk("sub-burst 100");
  for (int i = 0; i < 200 && waiting < 100; ++i) {
    usleep(2000);
    KDU_GetQueueStatus(sub, &waiting);
  }
  EXPECT_EQ(waiting, 100u);
  EXPECT_EQ(KDU_Purge(sub, KD_PURGE_RX | KD_PURGE_TX), KD_OK);
  EXPECT_EQ(KDU_GetQueueStatus(sub, &waiting), KD_OK);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(KDU_Read(sub, buffer, 1, nullptr), KD_INVALID_PARAMETER);
  EXPECT_EQ(KDU_Read(257, buffer, 1, &read), KD_INVALID_HANDLE);
}

TEST_F(UsbBoardsTest, WaitForReceivedData) {
  const std::uint32_t sub = OpenChannel(1, 3);
  KDU_OVERLAPPED record{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), 0, 0};
  ASSERT_GE(record.event, 0);
  std::uint32_t bytes = 0;
  EXPECT_EQ(KDU_WaitRx(sub, 0, &record, 100, &bytes), KD_INVALID_PARAMETER);
  EXPECT_EQ(KDU_WaitRx(sub, 1, nullptr, 100, &bytes), KD_INVALID_PARAMETER);
  EXPECT_EQ(KDU_WaitRx(sub, 3, nullptr, 100, &bytes), KD_INVALID_PARAMETER);
  // Nothing yet: the wait stays pending, a second one is refused as busy,
  // and data makes the pending one complete on mode 2.
  EXPECT_EQ(KDU_WaitRx(sub, 1, &record, 50, &bytes), KD_TIMEOUT);
  KDU_OVERLAPPED other{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), 0, 0};
  EXPECT_EQ(KDU_WaitRx(sub, 1, &other, 50, &bytes), KD_BUSY);
  boards_.process().ControlOk("sub-send 0102");
  EXPECT_EQ(KDU_WaitRx(sub, 2, &record, 2000, &bytes), KD_OK);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(record.bytes, 2u);
  EXPECT_EQ(KDU_WaitRx(sub, 0, nullptr, 0, &bytes), KD_OK);  // data is there: at once
  EXPECT_EQ(bytes, 2u);
  close(record.event);
  close(other.event);
}

TEST_F(UsbBoardsTest, SearchesLogEachDeviceAndOpenTheRightOne) {
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, u"", KD_IF_USB), KD_OK);
  EXPECT_TRUE(LogHas("リリース番号が一致しません（1.00）\r\n"));
  EXPECT_TRUE(LogHas("シリアル番号 : RXNORM01\r\n"));
  EXPECT_TRUE(LogHas("ノーマルモードのUSBデバイスをオープンしました\r\n"));
  EXPECT_TRUE(LogHas("ハイスピード接続です\r\n"));
  EXPECT_TRUE(LogHas("デバイスの最大消費電流は 500 mA です\r\n"));
  EXPECT_EQ(KD_RX_GetInterfaceType(handle), KD_IF_USB);
  EXPECT_EQ(static_cast<DeviceEntry*>(handle)->usbStatus, 0x03u);  // high speed, bus-powered
  const std::uint32_t index = KD_RX_GetKDUHandle(handle);
  std::uint32_t a = 9, b = 9;
  EXPECT_EQ(KDU_GetDevicePathW(index, nullptr, 0, nullptr, &a, &b, nullptr), KD_OK);
  EXPECT_EQ(a * 10 + b, 2u);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);

  // In user-boot mode the normal board is looked at, closed, and passed over.
  log::Clear();
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, KD_IF_USB | KD_USER_BOOT), KD_OK);
  EXPECT_TRUE(LogHas("ノーマルモードのUSBデバイスをオープンしました\r\n"));
  EXPECT_TRUE(LogHas("ユーザブートモードのUSBデバイスをオープンしました\r\n"));
  EXPECT_TRUE(LogHas("デバイスを初期化しました\r\n"));
  EXPECT_EQ(KD_RX_GetInterfaceType(handle), KD_IF_USB | KD_USER_BOOT);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);

  // By serial number; the foreign device fails the vendor test.
  log::Clear();
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, u"RXBOOT01", KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_TRUE(LogHas("シリアル番号が一致しません\r\n"));
  EXPECT_TRUE(LogHas("ユーザブートモードのUSBデバイスをオープンしました\r\n"));
  EXPECT_TRUE(LogHas("ベンダIDが一致しません（0x046d）\r\n"));
  EXPECT_TRUE(LogHas("[Error] USBデバイスをオープンできません (Error Code = 0x00000002)\r\n"));
}

TEST_F(UsbBoardsTest, OpenByProductInformationReadsItFromDataFlash) {
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  EXPECT_EQ(KD_RX_OpenByPIW(&handle, nullptr, 2, KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_TRUE(LogHas("  装置番号：1\r\n装置番号が一致しません\r\n"));
  log::Clear();
  ASSERT_EQ(KD_RX_OpenByPIW(&handle, u"5c0e7a42-3b1d-4e8f-9a26-7d41c3b5e019", 1, KD_IF_USB), KD_OK);
  EXPECT_TRUE(LogHas("製品タイプが一致しました\r\n  装置番号：1\r\n装置番号が一致しました\r\nUSBデバイスをオープンしました\r\n"));
  EXPECT_EQ(KD_RX_GetInterfaceType(handle), KD_IF_USB);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
}

TEST_F(UsbBoardsTest, DeviceListCountsEveryBoardAndStoresAtMostMax) {
  char16_t buffer[3 * 9];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(usb::GetDeviceList(buffer, 2), 3u);
  EXPECT_EQ(std::u16string(buffer), u"RX0100AA");
  EXPECT_EQ(std::u16string(buffer + 9), u"RXNORM01");
  EXPECT_EQ(buffer[18], u'#');
  EXPECT_EQ(usb::GetDeviceList(nullptr, 0), 3u);
}

TEST_F(UsbBoardsTest, RawTransfersDropThePaddingAndExchangeWords) {
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, u"RXNORM01", KD_IF_USB), KD_OK);
  const std::uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(KD_RX_WriteData(handle, 0x1000, data, 4, 1), KD_OK);
  std::uint8_t plain[4] = {}, exchanged[4] = {};
  ASSERT_EQ(KD_RX_ReadData(handle, 0x1000, plain, 4, 0), KD_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(plain, plain + 4), (std::vector<std::uint8_t>{0x22, 0x11, 0x44, 0x33}));
  ASSERT_EQ(KD_RX_ReadData(handle, 0x1000, exchanged, 4, 1), KD_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(exchanged, exchanged + 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));

  // A 3-byte answer travels as 4: the receive takes the padding byte too.
  std::uint8_t request[16] = {0x01, 0x01, 0x00, 0x07, 0x00, 0x13, 0x00, 0x03, 0x00, 0x00, 0x10, 0x00};
  std::uint32_t moved = 0;
  ASSERT_EQ(KD_RX_Send(handle, request, 16, &moved), KD_OK);
  EXPECT_EQ(KD_RX_Send(handle, request, 16, nullptr), KD_INVALID_PARAMETER);
  std::uint8_t header[16], answer[3];
  ASSERT_EQ(KD_RX_Receive(handle, header, 16, &moved), KD_OK);
  ASSERT_EQ(KD_RX_Receive(handle, answer, 3, &moved), KD_OK);
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(answer[0], 0x22);
  std::uint32_t waiting = 1;
  EXPECT_EQ(KD_RX_GetQueueStatus(handle, &waiting), KD_OK);
  EXPECT_EQ(waiting, 0u);
  std::uint8_t odd[3] = {};
  EXPECT_EQ(KD_RX_ReadData(handle, 0x1000, odd, 3, 0), KD_OK);  // the next command finds a clean channel
  EXPECT_EQ(odd[2], 0x44);
  EXPECT_EQ(KD_RX_SetTimeouts(handle, 0, 100), KD_OK);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
}

TEST_F(UsbBoardsTest, EepromWritesAreVerifiedAndLocked) {
  const std::uint32_t index = OpenChannel();
  ControlRequests();
  std::uint8_t page[33] = {};
  EXPECT_EQ(KD_USB_EEPageWrite(index, 0x100, page, 33), KD_INVALID_ARGS);
  EXPECT_TRUE(ControlRequests().empty());

  EXPECT_EQ(KD_USB_EEByteWrite(index, 0x10, 0x5A), KD_OK);
  EXPECT_EQ(ControlRequests(), (std::vector<std::string>{"0xD3/0x5AA5", "0xD5/0x005A", "0xD4/0x0000", "0xD3/0x0000"}));
  boards_.process().ControlOk("eeprom-ignore 1");  // the second attempt holds
  EXPECT_EQ(KD_USB_EEByteWrite(index, 0x11, 0x5B), KD_OK);
  boards_.process().ControlOk("eeprom-ignore 2");
  EXPECT_EQ(KD_USB_EEByteWrite(index, 0x12, 0x5C), KD_EEPROM_WRITE_FAILED);
  EXPECT_EQ(ControlRequests().back(), "0xD3/0x0000");
  EXPECT_EQ(Eeprom(0x10, 3), "5a5bff");

  const std::uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(KD_USB_EEPageWrite(index, 0x20, bytes, 3), KD_OK);
  std::uint8_t back[3] = {};
  EXPECT_EQ(KD_USB_EERead(index, 0x20, back, 3), KD_OK);
  EXPECT_EQ(back[2], 3);
}

TEST_F(UsbBoardsTest, SerialAreaUserAreaAndFlags) {
  const std::uint32_t index = OpenChannel();
  char16_t serial[9] = {u'x'};
  EXPECT_EQ(KD_USB_EEReadSerialW(index, serial), KD_BLANK);
  ASSERT_EQ(KD_USB_EEWriteSerialA(index, "AB12"), KD_OK);
  EXPECT_EQ(KD_USB_EEReadSerialW(index, serial), KD_OK);
  EXPECT_EQ(std::u16string(serial), u"AB12");
  char ansi[9] = {};
  EXPECT_EQ(KD_USB_ReadSerialA(index, ansi), KD_OK);  // the driver's, from the string descriptor
  EXPECT_STREQ(ansi, "RX0100AA");

  EXPECT_EQ(KD_USB_EEWriteUA(index, "123456789", 9), KD_INVALID_ARGS);
  EXPECT_EQ(KD_USB_EEWriteUA(index, "ua", 2), KD_OK);
  EXPECT_EQ(Eeprom(rxwire::kEepromUserAreaAddress, 3), "7561ff");

  // Own IDs and power clear their flag bits; 0xFFFF and 251 only set them.
  ASSERT_EQ(KD_USB_EESetID(index, 0x1234, 0x5678), KD_OK);
  ASSERT_EQ(KD_USB_EESetPowerConfig(index, 100), KD_OK);
  EXPECT_EQ(Eeprom(rxwire::kEepromFlagsAddress, 7), "00ff34127856" "64");
  ASSERT_EQ(KD_USB_EESetID(index, 0xFFFF, 0x9999), KD_OK);
  EXPECT_EQ(Eeprom(rxwire::kEepromFlagsAddress, 7), "01ff34127856" "64");
  ASSERT_EQ(KD_USB_EESetPowerConfig(index, 251), KD_OK);
  EXPECT_EQ(Eeprom(rxwire::kEepromFlagsAddress, 7), "03ff34127856" "64");

  std::uint8_t version[4] = {}, status[2] = {}, value = 0;
  EXPECT_EQ(KD_USB_ReadIFVersion(index, version), KD_OK);
  EXPECT_EQ(KD_USB_ReadStatus(index, status), KD_OK);
  EXPECT_EQ(KD_USB_WriteSFR(index, 0x40, 0xAB, 0xCD), KD_OK);
  EXPECT_EQ(KD_USB_ReadSFR(index, 0x41, &value), KD_OK);
  EXPECT_EQ(value, 0xCD);
}

// Exactly two boards, for the listing.
class TwoUsbBoards : public ::testing::Test {
 protected:
  UsbBoards boards_{{"--usb", "serial=RXFIRST1", "--usb-board", "serial=RXSECND2"}};
  LoadedLibrary library_;
};

TEST_F(TwoUsbBoards, ListingCutsToTheBufferAndPrefersUsb) {
  char16_t buffer[18];
  std::uint32_t count = 0, length = 18;
  ASSERT_EQ(KD_RX_ListDevicesW(&count, buffer, &length, KD_IF_USB | KD_IF_LAN), KD_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(length, 18u);
  EXPECT_EQ(std::u16string(buffer, 17), u"RXFIRST1 RXSECND2");
  EXPECT_EQ(buffer[17], u'\0');
  length = 0;
  ASSERT_EQ(KD_RX_ListDevicesA(&count, nullptr, &length, KD_IF_USB), KD_OK);
  EXPECT_EQ(length, 18u);
}

// Devices served in the test process itself, behind the backend interface:
// a umockdev test bed cannot serve enough boards to fill the channel table
// (its preload library follows at most 50 emulated descriptors in one
// process, one per open device), and a board's channels cannot share
// pipes. Each device has a board's four bulk pipes (OUT 0, 1; IN 2, 3) and
// keeps them exclusive as the real backend does; no data moves.
class ManyDevicesBackend : public usb::Backend {
 public:
  explicit ManyDevicesBackend(int devices) : pipesInUse_(std::make_shared<PipesInUse>()) {
    for (int i = 0; i < devices; ++i) paths_.push_back("fake:" + std::to_string(i));
  }
  std::optional<std::vector<std::string>> Enumerate() override { return paths_; }
  std::unique_ptr<usb::Channel> Open(const std::string& path, unsigned outPipe, unsigned inPipe, int& error) override {
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end() || outPipe > 3 || inPipe > 3) {
      error = ENOENT;
      return nullptr;
    }
    if (outPipe > 1 || inPipe < 2) {
      error = EINVAL;
      return nullptr;
    }
    std::lock_guard lock(pipesInUse_->mutex);
    std::set<unsigned>& taken = pipesInUse_->byPath[path];
    if (taken.count(outPipe) || taken.count(inPipe)) {
      error = EBUSY;
      return nullptr;
    }
    taken.insert({outPipe, inPipe});
    error = 0;
    return std::make_unique<Channel>(pipesInUse_, path, outPipe, inPipe);
  }

 private:
  struct PipesInUse {
    std::mutex mutex;
    std::map<std::string, std::set<unsigned>> byPath;
  };
  class Done : public usb::PendingRequest {
   public:
    bool Wait(std::uint32_t) override { return true; }
    std::optional<usb::RequestResult> Result() override { return usb::RequestResult{ENOTSUP, 0}; }
  };
  class Channel : public usb::Channel {
   public:
    Channel(std::shared_ptr<PipesInUse> pipes, std::string path, unsigned out, unsigned in)
        : pipes_(std::move(pipes)), path_(std::move(path)), out_(out), in_(in) {}
    ~Channel() override {
      std::lock_guard lock(pipes_->mutex);
      pipes_->byPath[path_].erase(out_);
      pipes_->byPath[path_].erase(in_);
    }
    std::unique_ptr<usb::PendingRequest> StartRead(std::span<std::uint8_t>) override {
      return std::make_unique<Done>();
    }
    std::unique_ptr<usb::PendingRequest> StartWrite(std::span<const std::uint8_t>) override {
      return std::make_unique<Done>();
    }
    usb::RequestResult AbortRead() override { return {}; }
    usb::RequestResult AbortWrite() override { return {}; }
    usb::RequestResult GetDeviceDescriptor(std::span<std::uint8_t, usb::kDeviceDescriptorSize>) override {
      return {ENOTSUP, 0};
    }
    usb::RequestResult GetConfigDescriptor(std::span<std::uint8_t>) override { return {ENOTSUP, 0}; }
    usb::RequestResult GetSerialNumber(std::span<std::uint8_t, usb::kSerialNumberSize>) override {
      return {ENOTSUP, 0};
    }
    usb::RequestResult GetDeviceParameters(std::span<std::uint8_t, usb::kDeviceParameterSize>) override {
      return {ENOTSUP, 0};
    }
    std::unique_ptr<usb::PendingRequest> StartControlTransfer(std::span<const std::uint8_t>,
                                                              std::span<std::uint8_t>) override {
      return std::make_unique<Done>();
    }
    usb::RequestResult ResetDevice() override { return {ENOTSUP, 0}; }
    usb::RequestResult GetQueueStatus(std::uint32_t& count) override {
      count = 0;
      return {0, 4};
    }
    usb::RequestResult Purge(std::uint32_t) override { return {}; }
    usb::RequestResult SetReceiveParameters(const usb::ReceiveParameters&) override { return {}; }
    std::unique_ptr<usb::PendingRequest> StartWaitForData(int) override { return std::make_unique<Done>(); }

   private:
    std::shared_ptr<PipesInUse> pipes_;
    std::string path_;
    unsigned out_, in_;
  };

  std::vector<std::string> paths_;
  std::shared_ptr<PipesInUse> pipesInUse_;
};

TEST(ChannelTable, TwoHundredFiftySixChannelsFillIt) {
  LoadedLibrary library;
  constexpr int kDevices = 128;  // two channels each: main 0/2, sub 1/3
  usb::UseBackend(std::make_unique<ManyDevicesBackend>(kDevices));
  std::vector<std::uint32_t> indexes;
  for (int device = 0; device < kDevices; ++device) {
    for (const std::uint32_t a : {0u, 1u}) {
      std::uint32_t index = 0;
      ASSERT_EQ(KDU_OpenByPipe(device, &index, a, a + 2), KD_OK) << device << "/" << a;
      indexes.push_back(index);
    }
  }
  EXPECT_EQ(indexes.front(), 1u);
  EXPECT_EQ(indexes.back(), 256u);
  std::uint32_t index = 0;
  EXPECT_EQ(KDU_OpenByPipe(2, &index, 0, 2), KD_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(KDU_OpenByDevicePathW(u"fake:3", &index, 0, 2), KD_INVALID_PARAMETER);
  // A freed slot is found again, and its channel opens by path; a pipe of
  // another open channel stays refused.
  ASSERT_EQ(KDU_Close(100), KD_OK);  // the 100th open: device 49, pipes 1/3
  EXPECT_EQ(KDU_OpenByDevicePathW(u"fake:49", &index, 0, 3), KD_DEVICE_NOT_OPENED);
  EXPECT_EQ(KDU_OpenByDevicePathW(u"fake:49", &index, 1, 3), KD_OK);
  EXPECT_EQ(index, 100u);
  EXPECT_EQ(KDU_OpenByDevicePathW(u"fake:9", &index, 1, 3), KD_INVALID_PARAMETER);  // full again
}

// The serial number behind a KDU channel.
std::u16string SerialOf(std::uint32_t index) {
  char16_t serial[9] = {};
  std::uint32_t length = 0;
  EXPECT_EQ(KDU_GetSerialNumber(index, serial, &length), KD_OK);
  return serial;
}

TEST_F(TwoUsbBoards, AnOpenBoardIsPassedOverByEverySearchAndNeverSentAnything) {
  constexpr char16_t kProductType[] = u"5c0e7a42-3b1d-4e8f-9a26-7d41c3b5e019";  // rxsim's, on both boards
  KD_RX_LogEnable();
  KD_HANDLE first = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&first, u"RXFIRST1", KD_IF_USB), KD_OK);
  boards_.process().Received();  // the open's own traffic
  log::Clear();

  // Another board: by serial number, as the first board found, and by
  // product information. The open board's channel cannot be opened a second
  // time, so each search logs that and goes on to the next board.
  KD_HANDLE other = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&other, u"RXSECND2", KD_IF_USB), KD_OK);
  EXPECT_TRUE(LogHas("*** USBデバイス[1] ***\r\n[Error] オープンできません (Error Code = 0x00000003)\r\n"
                     "*** USBデバイス[2] ***\r\n"));
  EXPECT_EQ(KD_RX_Close(other), KD_OK);
  ASSERT_EQ(KD_RX_OpenByAddrW(&other, u"", KD_IF_USB), KD_OK);
  EXPECT_EQ(SerialOf(KD_RX_GetKDUHandle(other)), u"RXSECND2");
  EXPECT_EQ(KD_RX_Close(other), KD_OK);
  ASSERT_EQ(KD_RX_OpenByPIW(&other, kProductType, 1, KD_IF_USB), KD_OK);
  EXPECT_EQ(SerialOf(KD_RX_GetKDUHandle(other)), u"RXSECND2");

  // The open board itself, by serial number and by product information
  // (the other board being open too): not found.
  log::Clear();
  KD_HANDLE again = nullptr;
  EXPECT_EQ(KD_RX_OpenByAddrW(&again, u"RXFIRST1", KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(KD_RX_OpenByPIW(&again, kProductType, 1, KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(LogCount("[Error] オープンできません (Error Code = 0x00000003)\r\n"), 4u);
  // The listing opens each board as well: the open ones are left out.
  EXPECT_EQ(usb::GetDeviceList(nullptr, 0), 0u);
  EXPECT_EQ(KD_RX_Close(other), KD_OK);

  // Nothing reached the open board, and its commands all work.
  EXPECT_TRUE(boards_.process().ReceivedRequests().empty());
  for (int i = 0; i < 3; ++i) {
    std::uint16_t mode = 0;
    EXPECT_EQ(KD_RX_GetOperationMode(first, &mode), KD_OK) << i;
    EXPECT_EQ(mode, KD_MODE_NORMAL);
  }
  const std::uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
  std::uint8_t back[4] = {};
  EXPECT_EQ(KD_RX_WriteData(first, 0x1000, data, 4, 1), KD_OK);
  EXPECT_EQ(KD_RX_ReadData(first, 0x1000, back, 4, 1), KD_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), std::vector<std::uint8_t>(data, data + 4));

  // On the channel level: a pipe of the open main channel (0/2) is refused;
  // the board's sub channel pipes 1/3 are free, once.
  std::uint32_t index = 0;
  EXPECT_EQ(KDU_OpenByPipe(0, &index, 0, 2), KD_DEVICE_NOT_OPENED);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(KDU_OpenByPipe(0, &index, 1, 2), KD_DEVICE_NOT_OPENED);
  ASSERT_EQ(KDU_OpenByPipe(0, &index, 1, 3), KD_OK);
  std::uint32_t refused = 0;
  EXPECT_EQ(KDU_OpenByDevicePathW(u"usb:1-1:1.0", &refused, 1, 3), KD_DEVICE_NOT_OPENED);
  EXPECT_EQ(KDU_Close(index), KD_OK);

  // Closed, the board is found again.
  EXPECT_EQ(KD_RX_Close(first), KD_OK);
  ASSERT_EQ(KD_RX_OpenByAddrW(&first, u"RXFIRST1", KD_IF_USB), KD_OK);
  EXPECT_EQ(KD_RX_Close(first), KD_OK);
}

// A board whose node this user may not open (no udev rule), beside one it may.
class UsbAccess : public ::testing::Test {
 protected:
  UsbBoards boards_{{"--usb", "serial=RXLOCKED,denied", "--usb-board", "serial=RXOPEN01"}};
  LoadedLibrary library_;
};

TEST_F(UsbAccess, RefusedBoardIsLoggedAndPassedOverAndTold) {
  // libusb starts first: under the test bed its device monitor binds a
  // socket in the test bed's folder, which only its owner may do.
  std::uint32_t count = 0;
  ASSERT_EQ(KDU_ListDevices(&count, nullptr, KDU_LIST_NUMBER_ONLY), KD_OK);
  EXPECT_EQ(count, 2u);
  AsOrdinaryUser user;
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, u"RXLOCKED", KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(LogHas("[Error] オープンできません (Error Code = 0x00000003)\r\n"));
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, KD_IF_USB), KD_OK);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, u"NOSUCH", KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(errno, EACCES);  // the locked board may be the one wanted
  std::uint32_t index = 0;
  EXPECT_EQ(KDU_OpenByPipe(0, &index, 0, 2), KD_DEVICE_NOT_OPENED);
}

// No board at all: only a device of another kind.
class NoUsbBoard : public ::testing::Test {
 protected:
  UsbBoards boards_{{"--usb-device", "0x046d:0xc52b"}};
  LoadedLibrary library_;
};

TEST_F(NoUsbBoard, EmptyClass) {
  std::uint32_t count = 9;
  EXPECT_EQ(KDU_ListDevices(&count, nullptr, KDU_LIST_NUMBER_ONLY), KD_OK);
  EXPECT_EQ(count, 0u);
  KD_HANDLE handle = nullptr;
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, KD_IF_USB), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(KD_RX_OpenByPIW(&handle, nullptr, 0, KD_IF_USB), KD_DEVICE_NOT_FOUND);
}

}  // namespace
}  // namespace kdrx

namespace kdrx {
namespace {

// A write-enable code the controller does not know leaves its EEPROM locked.
class ForeignEepromCode : public ::testing::Test {
 protected:
  UsbBoards boards_{{"--usb", "on"}};
  LoadedLibrary library_{"[USB]\nEepromWriteEnableCode=0x1234\n"};
};

TEST_F(ForeignEepromCode, WritesDoNotHold) {
  std::uint32_t index = 0;
  ASSERT_EQ(KDU_OpenByPipe(0, &index, 0, 2), KD_OK);
  EXPECT_EQ(KD_USB_EEByteWrite(index, 0x10, 0x5A), KD_EEPROM_WRITE_FAILED);
  std::uint8_t back = 0;
  EXPECT_EQ(KD_USB_EERead(index, 0x10, &back, 1), KD_OK);
  EXPECT_EQ(back, 0xFF);
}

}  // namespace
}  // namespace kdrx
