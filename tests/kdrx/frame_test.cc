/*
 * Tests the library's INI settings parsing, its device table and handle checks, the per-entry misc
 * area, close-all logging and the LabVIEW module hook. Most tests build a LoadedLibrary, from INI
 * text or without one, and check library.state() alongside the exported KD_RX_ calls. Helpers such
 * as RegisterLanEntry fill table entries without a real board.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/ini_file.h"
#include "core/settings.h"
#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "platform/text.h"
#include "usb/usb_channel.h"

namespace kdrx {
namespace {

using testing::LoadedLibrary;
using testing::RegisterLanEntry;

// inet_addr gives the address in network byte order, the same form the settings store; it also
// yields 0xFFFFFFFF for text it rejects, which is why the LocalNet default and the bad-text cases
// share that value.
std::uint32_t Address(const char* text) { return inet_addr(text); }

TEST(ProfileInt, FollowsTheProfileReader) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"1000", 1000}, {" 42 ", 42},   {"0x10", 16},  {"0XfF", 255}, {"-5", -5},
      {"12abc", 12},  {"abc", 0},     {"+7", 7},     {"0b101", 5},  {"", 0},
  };
  // Hex takes a 0x or 0X prefix, a sign may lead, parsing stops at the first non-digit so "12abc"
  // gives 12, and text with no leading number gives 0; "0b101" is expected to read as 5.
  for (const Case& c : cases) EXPECT_EQ(ParseProfileInt(c.text), c.value) << c.text;
}

TEST(Settings, ReadFromFile) {
  struct Case {
    const char* ini;
    std::uint32_t maxDevice;
    std::uint32_t port;
    std::int32_t maxData;
    std::uint32_t localNet;
  } cases[] = {
      {"", 256, 49152, 1460, 0xFFFFFFFF},
      {"[COMM]\nMaxDevice=10\n", 256, 49152, 1460, 0xFFFFFFFF},
      {"[COMM]\nMaxDevice=1000\n", 1000, 49152, 1460, 0xFFFFFFFF},
      {"[COMM]\nMaxDevice=-3\n", 256, 49152, 1460, 0xFFFFFFFF},
      {"[comm]\r\nmaxdevice = 300\r\n[LAN]\r\nPortNumber=5000\r\n", 300, 5000, 1460, 0xFFFFFFFF},
      {"[LAN]\nPortNumber=abc\nMaxDataSize=512\n", 256, 0, 512, 0xFFFFFFFF},
      {"[LAN]\nPortNumber=\n", 256, 49152, 1460, 0xFFFFFFFF},
      {"[LAN]\nLocalNet=  192.168.1.0 \n", 256, 49152, 1460, Address("192.168.1.0")},
      {"[LAN]\nLocalNet=abc\n", 256, 49152, 1460, 0xFFFFFFFF},
      {"[LAN]\nLocalNet=192.168.1\n", 256, 49152, 1460, 0xFFFFFFFF},
      {"[LAN]\nLocalNet=\"10.0.0.0\"\n", 256, 49152, 1460, Address("10.0.0.0")},
      {"[COMM]\nLocalNet=10.0.0.0\n", 256, 49152, 1460, 0xFFFFFFFF},
  };
  // MaxDevice below 256 or negative keeps 256; section and key names match in any case and CRLF
  // lines parse; PortNumber=abc gives 0 while an empty value keeps 49152; LocalNet is read only
  // from [LAN], quotes are allowed and a three-part address falls back to 0xFFFFFFFF.
  for (const Case& c : cases) {
    Settings s = ReadSettings(IniFile::Parse(c.ini));
    EXPECT_EQ(s.maxDevice, c.maxDevice) << c.ini;
    EXPECT_EQ(s.portNumber, c.port) << c.ini;
    EXPECT_EQ(s.maxDataSize, c.maxData) << c.ini;
    EXPECT_EQ(s.localNet, c.localNet) << c.ini;
  }
}

TEST(Settings, LocalNetCountsTwentyOneCharacters) {
  // 21 characters hold an address with spaces around it; a 22nd is cut off.
  EXPECT_EQ(ParseLocalNet("   192.168.100.200   "), Address("192.168.100.200"));
  EXPECT_EQ(ParseLocalNet("       192.168.100.200"), Address("192.168.100.20"));
}

TEST(Library, DefaultsWithoutSettingsFile) {
  LoadedLibrary library;
  EXPECT_EQ(library.state().devices.size(), 256u);
  EXPECT_EQ(KD_RX_GetPortNumber(), 49152u);
  EXPECT_EQ(library.state().settings.localNet, 0xFFFFFFFFu);
  EXPECT_TRUE(library.state().settings.path.empty());
}

TEST(Library, TableSizeFollowsMaxDevice) {
  {
    LoadedLibrary library("[COMM]\nMaxDevice=10\n");
    // A MaxDevice of 10 still gives 256 entries: the table never shrinks below that.
    EXPECT_EQ(library.state().devices.size(), 256u);
  }
  {
    LoadedLibrary library("[COMM]\nMaxDevice=1000\n");
    EXPECT_EQ(library.state().devices.size(), 1000u);
    KD_HANDLE last = &library.state().devices[999];
    EXPECT_EQ(KD_RX_CheckHandle(last), 1);
    // One entry past index 999 lies outside the table, so it is not a handle.
    EXPECT_EQ(KD_RX_CheckHandle(static_cast<DeviceEntry*>(last) + 1), 0);
  }
}

TEST(Library, PortNumberFallsBackToSetting) {
  LoadedLibrary library("[LAN]\nPortNumber=51000\n");
  EXPECT_EQ(KD_RX_GetPortNumber(), 51000u);
  EXPECT_EQ(KD_RX_SetPortNumber(5000), KD_OK);
  EXPECT_EQ(KD_RX_GetPortNumber(), 5000u);
  EXPECT_EQ(KD_RX_SetPortNumber(0), KD_OK);
  // A port of 0 clears the override, so the value from the settings file shows again.
  EXPECT_EQ(KD_RX_GetPortNumber(), 51000u);
  EXPECT_EQ(KD_RX_SetPortNumber(0xFFFFFFFF), KD_OK);  // not range-checked
  EXPECT_EQ(KD_RX_GetPortNumber(), 0xFFFFFFFFu);
}

TEST(Library, PacketIdsWrapAndAdvance) {
  LoadedLibrary library;
  // Starting at 0xFFFE, each call returns the incremented counter and the 16-bit value wraps from
  // 0xFFFF to 0.
  library.state().packetId = 0xFFFE;
  EXPECT_EQ(NextPacketId(), 0xFFFF);
  EXPECT_EQ(NextPacketId(), 0x0000);
  EXPECT_EQ(NextPacketId(), 0x0001);
}

TEST(Handles, RegisterTakesTheLowestFreeEntry) {
  LoadedLibrary library;
  DeviceEntry* first = RegisterLanEntry();
  // The USB channel is built on index 8, which KD_RX_GetKDUHandle reports back below.
  DeviceEntry* second = RegisterHandle(std::make_unique<usb::UsbChannel>(8), KD_IF_USB | KD_USER_BOOT);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first, &library.state().devices[0]);
  EXPECT_EQ(second, &library.state().devices[1]);
  // Entries made by RegisterLanEntry report 5000 ms for both time-outs.
  EXPECT_EQ(first->mainChannel->ReadTimeout(), 5000u);
  EXPECT_EQ(first->mainChannel->WriteTimeout(), 5000u);
  EXPECT_EQ(KD_RX_GetInterfaceType(second), KD_IF_USB | KD_USER_BOOT);
  EXPECT_EQ(KD_RX_GetKDUHandle(second), 8u);
  EXPECT_EQ(KD_RX_GetKDUHandle(first), 0u);  // not a USB device

  EXPECT_EQ(CloseEntry(*first), KD_OK);
  // Closing the entry at index 0 frees it, so the next registration takes it again as the lowest
  // free one.
  EXPECT_EQ(RegisterLanEntry(), first);
}

TEST(Handles, FullTableGivesNoEntry) {
  LoadedLibrary library;
  // Channels on indices beyond the driver's slots: nothing real behind
  // them, and closing them at unload touches nothing.
  for (std::uint32_t i = 0; i < 256; ++i) {
    ASSERT_NE(RegisterHandle(std::make_unique<usb::UsbChannel>(300 + i), 0), nullptr);
  }
  // The 256 earlier registrations filled the default table, so the 257th gets no entry.
  EXPECT_EQ(RegisterHandle(std::make_unique<usb::UsbChannel>(999), 0), nullptr);
}

TEST(Handles, OnlyEntryStartsAreHandles) {
  LoadedLibrary library;
  DeviceEntry* entry = RegisterLanEntry();
  auto* bytes = reinterpret_cast<std::uint8_t*>(entry);
  EXPECT_EQ(KD_RX_CheckHandle(entry), 1);
  // A pointer into the middle of an entry or one before the table's start is refused, and calls
  // given it return KD_INVALID_HANDLE or 0.
  EXPECT_EQ(KD_RX_CheckHandle(bytes + 4), 0);
  EXPECT_EQ(KD_RX_SetMisc(bytes + 4, "x", 1), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_CheckHandle(entry - 1), 0);
  EXPECT_EQ(KD_RX_CheckHandle(nullptr), 0);
  EXPECT_EQ(KD_RX_GetInterfaceType(bytes + 4), 0u);
}

TEST(Handles, ClosedHandleStaysInsideTheTable) {
  LoadedLibrary library;
  DeviceEntry* entry = RegisterLanEntry();
  entry->misc[10] = 0x55;
  EXPECT_EQ(KD_RX_Close(entry), KD_OK);
  // The closed pointer still lies on an entry start, so it passes the check, but the entry no
  // longer counts as open and send or a second close fail.
  EXPECT_EQ(KD_RX_CheckHandle(entry), 1);
  EXPECT_EQ(KD_RX_GetInterfaceType(entry), 0u);
  EXPECT_EQ(entry->misc[10], 0);  // the whole entry is cleared
  std::uint8_t byte = 0;
  std::uint32_t written = 0;
  EXPECT_EQ(KD_RX_Send(entry, &byte, 1, &written), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_Close(entry), KD_INVALID_HANDLE);
}

// A device lives as long as it has a channel, whatever number the system
// gave the channel's socket: descriptor 0 too.
TEST(Handles, SocketOnDescriptorZeroIsAnOpenDevice) {
  LoadedLibrary library;
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  // Freeing descriptor 0 makes the next socket take it; the saved copy restores standard input at
  // the end.
  close(0);
  DeviceEntry* entry = RegisterLanEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(KD_RX_GetSocket(entry), 0);
  EXPECT_EQ(KD_RX_GetInterfaceType(entry), static_cast<std::uint32_t>(KD_IF_LAN));
  // The second registration must skip the entry on descriptor 0, proving it counts as in use.
  EXPECT_EQ(RegisterLanEntry(), entry + 1) << "the entry on descriptor 0 is not free";
  EXPECT_EQ(KD_RX_Close(entry), KD_OK);
  EXPECT_EQ(KD_RX_GetInterfaceType(entry), 0u);
  EXPECT_EQ(KD_RX_Close(entry + 1), KD_OK);
  dup2(savedInput, 0);
  close(savedInput);
}

TEST(Misc, SizeLimitAndRegistrationClearsTheFirstFourBytes) {
  LoadedLibrary library;
  DeviceEntry* entry = RegisterLanEntry();
  std::vector<std::uint8_t> data(257, 0xAB);
  EXPECT_EQ(KD_RX_SetMisc(entry, data.data(), 256), KD_OK);
  data.assign(257, 0xCD);
  // 257 bytes exceed the 256-byte area and are refused before any copy.
  EXPECT_EQ(KD_RX_SetMisc(entry, data.data(), 257), KD_INVALID_ARGS);
  void* area = nullptr;
  ASSERT_EQ(KD_RX_GetMisc(entry, &area), KD_OK);
  EXPECT_EQ(area, entry->misc.data());
  EXPECT_EQ(static_cast<std::uint8_t*>(area)[255], 0xAB);  // the refused call copied nothing
  EXPECT_EQ(KD_RX_GetMisc(entry, nullptr), KD_INVALID_ARGS);

  // Registration clears only the first four bytes of a free entry's area.
  CloseEntry(*entry);
  // Filling the freed area shows which bytes the next registration clears.
  entry->misc.fill(0x11);
  ASSERT_EQ(RegisterLanEntry(), entry);
  EXPECT_EQ(entry->misc[3], 0);
  EXPECT_EQ(entry->misc[4], 0x11);
}

TEST(CloseAll, ClosesEveryEntryAndLogsIt) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  EXPECT_EQ(KD_RX_CloseAll(), KD_OK);
  // With no open devices only the closing summary line and a blank line are logged.
  EXPECT_EQ(log::Text(), u"すべてのデバイスをクローズしました\r\n\r\n");

  log::Clear();
  DeviceEntry* a = RegisterLanEntry();
  DeviceEntry* b = RegisterLanEntry();
  EXPECT_EQ(KD_RX_CloseAll(), KD_OK);
  EXPECT_FALSE(a->InUse());
  EXPECT_FALSE(b->InUse());
  const std::u16string closed = u"LANデバイスをクローズします\r\nデバイスから切断しました\r\n";
  // Each open LAN entry adds its two lines, in table order, before the summary.
  EXPECT_EQ(log::Text(), closed + closed + u"すべてのデバイスをクローズしました\r\n\r\n");
}

TEST(CloseAll, UnloadWritesTheSameLines) {
  auto library = std::make_unique<LoadedLibrary>();
  KD_RX_LogEnable();
  // Unloading closes everything and logs the same summary as KD_RX_CloseAll.
  Unload();
  EXPECT_EQ(log::Text(), u"すべてのデバイスをクローズしました\r\n\r\n");
  Load();  // the fixture unloads again
}

TEST(LabView, SetLVRTModuleRecordsAndReturnsItsArgument) {
  LoadedLibrary library;
  int module = 0;
  // The argument is both stored in the library state and returned unchanged.
  EXPECT_EQ(SetLVRTModule(&module), &module);
  EXPECT_EQ(library.state().labviewModule, &module);
}

}  // namespace
}  // namespace kdrx
