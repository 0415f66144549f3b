// qcommon's profile store and tool options, through the shared library as
// programs use it, on a store in the test's sandbox.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "qcommon/qcommon.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using q4170test::ReadFile;
using q4170test::WriteFile;

std::uint32_t Address(const char* dotted) { return ::inet_addr(dotted); }

class StoreTest : public testing::Test {
 protected:
  // Each test must start from an empty store, so that reads fall back to the defaults. The library
  // must already have made the folder when it loaded. Removing a settings.conf that is not there
  // only returns false.
  void SetUp() override {
    folder_ = q4170test::SandboxFolder() / "config" / "Brindlemar" / "qcommon";
    ASSERT_TRUE(fs::is_directory(folder_)) << "the library creates its folder when it loads";
    fs::remove(folder_ / "settings.conf");
  }
  fs::path StoreFile() const { return folder_ / "settings.conf"; }
  // EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions that
  // return void. A null size pointer copies the whole record, as the last case of ReadSizePlaces
  // shows.
  static Q4170_TOOL_OPTION ReadOptions() {
    Q4170_TOOL_OPTION option;
    EXPECT_EQ(Q4170_ReadToolOption(&option, nullptr), 0);
    return option;
  }
  // The brace list follows the field order that ExpectOptions checks: ConnectUSB 1, ConnectLAN 0,
  // DHCP, first address, last address, mask. Reordering the struct's fields would silently
  // misassign these values.
  static Q4170_TOOL_OPTION Options(uint32_t dhcp, const char* first, const char* last, const char* mask) {
    return {1, 0, dhcp, Address(first), Address(last), Address(mask)};
  }

  fs::path folder_;
};

// The addresses are given as dotted text and turned into network order through Address, so one
// expectation reads like the stored text.
void ExpectOptions(const Q4170_TOOL_OPTION& o, uint32_t usb, uint32_t lan, uint32_t dhcp, const char* first,
                   const char* last, const char* mask) {
  EXPECT_EQ(o.ConnectUSB, usb);
  EXPECT_EQ(o.ConnectLAN, lan);
  EXPECT_EQ(o.DHCP, dhcp);
  EXPECT_EQ(o.IPAddress, Address(first));
  EXPECT_EQ(o.IPAddressEnd, Address(last));
  EXPECT_EQ(o.Subnetmask, Address(mask));
}

TEST_F(StoreTest, FreshStoreGivesTheDefaults) {
  ExpectOptions(ReadOptions(), 1, 1, 1, "192.168.0.10", "192.168.0.10", "255.255.255.0");
}

// Each case gives the size passed in, how many leading bytes get overwritten, the size written
// back and the result. For example, 32 is more than the 24-byte record: 24 bytes are copied, the
// size becomes 24 and the result is 5. A size of 12 copies only the first three fields. Zero
// copies nothing. A size of -1 copies the full record, as a null size does.
TEST_F(StoreTest, ReadSizePlaces) {
  struct Case {
    int32_t size;
    std::size_t copied;
    int32_t sizeAfter;
    int32_t result;
  } cases[] = {{12, 12, 12, 0}, {32, 24, 24, 5}, {24, 24, 24, 0}, {0, 0, 0, 0}, {-1, 24, 24, 0}};
  for (const Case& c : cases) {
    unsigned char record[32];
    std::memset(record, 0xAB, sizeof record);
    int32_t size = c.size;
    EXPECT_EQ(Q4170_ReadToolOption(reinterpret_cast<Q4170_TOOL_OPTION*>(record), &size), c.result) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
    // This counts the bytes before the first remaining 0xAB, which is the length of the
    // overwritten prefix. The default addresses and flags contain no 0xAB byte, so the count is
    // exact.
    const std::size_t untouched = static_cast<std::size_t>(
        std::find_if(record, record + sizeof record, [](unsigned char b) { return b == 0xAB; }) - record);
    EXPECT_EQ(untouched, c.copied) << c.size;  // the flags are 1 or 0, never 0xAB
  }
  // A null record pointer gives 4 even though the size pointer is null too.
  EXPECT_EQ(Q4170_ReadToolOption(nullptr, nullptr), 4);
}

// A size of 25 is larger than the record, so the write is refused with 5 before any file is
// created. A size of 8 still stores all six values, so ConnectLAN 0 and DHCP 0 come back as
// written.
TEST_F(StoreTest, WriteSizePlacesAndRecord) {
  const Q4170_TOOL_OPTION option = Options(0, "10.0.0.1", "10.0.0.9", "255.0.0.0");
  const int32_t tooLarge = 25;
  EXPECT_EQ(Q4170_WriteToolOption(&option, &tooLarge), 5);
  EXPECT_FALSE(fs::exists(StoreFile())) << "a refused size writes nothing";
  EXPECT_EQ(Q4170_WriteToolOption(nullptr, nullptr), 4);

  const int32_t small = 8;  // still writes all six values
  EXPECT_EQ(Q4170_WriteToolOption(&option, &small), 0);
  ExpectOptions(ReadOptions(), 1, 0, 0, "10.0.0.1", "10.0.0.9", "255.0.0.0");
  // Addresses are kept in the file as quoted dotted text under their quoted key.
  EXPECT_NE(ReadFile(StoreFile()).find("\"IPAddressEnd\"=\"10.0.0.9\""), std::string::npos);
}

// When the second write has DHCP on, its addresses are not stored. The read shows DHCP 1 together
// with the first write's addresses.
TEST_F(StoreTest, DhcpOnKeepsTheStoredAddresses) {
  const Q4170_TOOL_OPTION fixed = Options(0, "172.16.1.5", "172.16.1.7", "255.255.0.0");
  ASSERT_EQ(Q4170_WriteToolOption(&fixed, nullptr), 0);
  const Q4170_TOOL_OPTION dhcp = Options(1, "1.2.3.4", "1.2.3.5", "255.255.255.252");
  ASSERT_EQ(Q4170_WriteToolOption(&dhcp, nullptr), 0);
  ExpectOptions(ReadOptions(), 1, 0, 1, "172.16.1.5", "172.16.1.7", "255.255.0.0");
}

TEST_F(StoreTest, AddressTexts) {
  struct Case {
    const char16_t* first;
    const char16_t* last;  // nullptr: absent
    const char16_t* mask;
    const char* expectedFirst;
    const char* expectedLast;
    const char* expectedMask;
  } cases[] = {
      {u"", u"", u"", "192.168.0.10", "192.168.0.10", "255.255.255.0"},
      {u"abc", nullptr, u"255.255.255.0", "255.255.255.255", "255.255.255.255", "255.255.255.0"},
      {u"10.1.1.1", nullptr, u"1.2.3", "10.1.1.1", "10.1.1.1", "255.255.255.255"},
      {u"10.1.1.1", u" 10.1.1.2", u"255.0.0.0", "10.1.1.1", "255.255.255.255", "255.0.0.0"},
  };
  for (const Case& c : cases) {
    // The file is removed for each case, so that an IPAddressEnd from an earlier case cannot count
    // as present.
    fs::remove(StoreFile());
    ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"IPAddress", c.first), 0);
    if (c.last) {
      ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"IPAddressEnd", c.last), 0);
    }
    ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"Subnetmask", c.mask), 0);
    SCOPED_TRACE(c.expectedFirst);
    ExpectOptions(ReadOptions(), 1, 1, 1, c.expectedFirst, c.expectedLast, c.expectedMask);
  }
}

TEST_F(StoreTest, NumbersAndTextsStayDistinct) {
  // A number stored as a text of one character: result 3 with its raw
  // UTF-16 bytes; as text of two characters: too long for a number.
  ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"ConnectUSB", u"0"), 0);
  int32_t number = 0x7F7F7F7F;
  EXPECT_EQ(Q4170_ReadProfileIntW(u"Option", u"ConnectUSB", &number), Q4170_PROFILE_WRONG_KIND);
  EXPECT_EQ(number, 0x00000030);  // '0', 0, then the terminating zero
  ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"ConnectLAN", u""), 0);
  number = 0x7F7F7F7F;
  EXPECT_EQ(Q4170_ReadProfileIntW(u"Option", u"ConnectLAN", &number), Q4170_PROFILE_WRONG_KIND);
  EXPECT_EQ(number, 0x7F7F0000);  // only the two bytes of the terminating zero
  ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"DHCP", u"00"), 0);
  errno = 0;
  // The text "00" has two characters, too long to be read as a number, so the read fails with
  // EOVERFLOW instead of giving the wrong-kind result.
  EXPECT_EQ(Q4170_ReadProfileIntW(u"Option", u"DHCP", &number), Q4170_PROFILE_FAILED);
  EXPECT_EQ(errno, EOVERFLOW);
  // The tool options take any failure as the default 1.
  ExpectOptions(ReadOptions(), 1, 1, 1, "192.168.0.10", "192.168.0.10", "255.255.255.0");

  // A number stored where a text is expected fails the text read and clears the buffer's first
  // character. The tool options then fall back to the default address.
  ASSERT_EQ(Q4170_WriteProfileIntW(u"Option", u"IPAddress", 0x0A00000A), 0);
  char16_t text[32] = u"unchanged";
  // The buffer size argument is in bytes, so sizeof gives 64 here, not 32 characters.
  EXPECT_EQ(Q4170_ReadProfileStringW(u"Option", u"IPAddress", text, sizeof text), Q4170_PROFILE_WRONG_KIND);
  EXPECT_EQ(text[0], u'\0');
  EXPECT_EQ(ReadOptions().IPAddress, Address("192.168.0.10"));
}

// A missing section fails with ENOENT. Section and key names written through the A form are found
// through the W form with different ASCII case.
TEST_F(StoreTest, ProfileResults) {
  int32_t number = 0;
  errno = 0;
  EXPECT_EQ(Q4170_ReadProfileIntW(u"Nowhere", u"Nothing", &number), Q4170_PROFILE_FAILED);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(Q4170_WriteProfileIntA("Tool", "Count", -5), 0);
  EXPECT_EQ(Q4170_ReadProfileIntW(u"tool", u"COUNT", &number), 0) << "names ignore ASCII letter case";
  EXPECT_EQ(number, -5);

  ASSERT_EQ(Q4170_WriteProfileStringW(u"Tool", u"Name", u"abc"), 0);
  char16_t exact[4];
  // "abc" plus its terminator is exactly 8 bytes, which fits. Three characters (6 bytes) fail with
  // ERANGE and leave the buffer untouched.
  EXPECT_EQ(Q4170_ReadProfileStringW(u"Tool", u"Name", exact, sizeof exact), 0);
  EXPECT_EQ(std::u16string(exact), u"abc");
  char16_t small[3] = {u'x', u'y', u'z'};
  errno = 0;
  EXPECT_EQ(Q4170_ReadProfileStringW(u"Tool", u"Name", small, sizeof small), Q4170_PROFILE_FAILED);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(small[0], u'x');
}

// The A forms take and return UTF-8, while the W forms see UTF-16. Each of the three characters
// takes 3 UTF-8 bytes, so the whole text needs 9 bytes plus a terminator. In the cases, 64 bytes
// gives it all, 8 bytes gives the first two characters with result 0, and 7 or 1 bytes give result
// 1 with an empty text. A character is never split.
TEST_F(StoreTest, TheAFormsConvertAndCutBetweenCharacters) {
  ASSERT_EQ(Q4170_WriteProfileStringA("セクション", "名前", "日本語"), 0);
  char16_t wide[8];
  ASSERT_EQ(Q4170_ReadProfileStringW(u"セクション", u"名前", wide, sizeof wide), 0);
  EXPECT_EQ(std::u16string(wide), u"日本語");
  struct Case {
    uint32_t bufferBytes;
    int32_t result;
    const char* text;
  } cases[] = {{64, 0, "日本語"}, {8, 0, "日本"}, {7, 1, ""}, {1, 1, ""}};
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Q4170_ReadProfileStringA("セクション", "名前", buffer, c.bufferBytes), c.result) << c.bufferBytes;
    EXPECT_STREQ(buffer, c.text) << c.bufferBytes;
  }
  // Input that is not valid UTF-8 is refused with EILSEQ.
  EXPECT_EQ(Q4170_WriteProfileStringA("Tool", "Bad", "\xFF\xFE"), Q4170_PROFILE_FAILED);
  EXPECT_EQ(errno, EILSEQ);
}

// A valid store is saved first, and its text is used as the source of the damaged contents.
TEST_F(StoreTest, DamagedFilesReadAsAbsentAndTheNextWriteRepairs) {
  ASSERT_EQ(Q4170_WriteProfileIntW(u"Option", u"ConnectUSB", 0), 0);
  ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"IPAddress", u"10.9.8.7"), 0);
  const std::string whole = ReadFile(StoreFile());
  // usbReadable marks the cases whose damage comes after the ConnectUSB line. In those, the stored
  // 0 still reads, while in every case IPAddress falls back to its default. "Cut inside a number"
  // keeps "dword:" and four hex digits. After each case, one write must leave a file that reads
  // back and has no NUL bytes and a final newline.
  struct Case {
    const char* name;
    std::string content;
    bool usbReadable;
  } cases[] = {
      {"cut inside the last text", whole.substr(0, whole.size() - 6), true},
      {"cut inside a number", whole.substr(0, whole.find("dword:") + 10), false},
      {"binary garbage", std::string("\x00\xFF\x80[\"\n=\"\\u12", 12), false},
      {"value before any section", "\"ConnectUSB\"=dword:00000000\n", false},
      {"broken section line", "[\"Option\"\n\"ConnectUSB\"=dword:00000000\n", false},
      {"bad escape", "[\"Option\"]\n\"ConnectUSB\"=dword:00000000\n\"IPAddress\"=\"10\\q\"\n", true},
      {"invalid UTF-8", "[\"Option\"]\n\"ConnectUSB\"=dword:00000000\n\"IPAddress\"=\"\xC3\x28\"\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(StoreFile(), c.content);
    const Q4170_TOOL_OPTION read = ReadOptions();
    EXPECT_EQ(read.ConnectUSB, c.usbReadable ? 0u : 1u);
    EXPECT_EQ(read.IPAddress, Address("192.168.0.10"));
    ASSERT_EQ(Q4170_WriteProfileStringW(u"Option", u"IPAddress", u"10.9.8.7"), 0);
    EXPECT_EQ(ReadOptions().IPAddress, Address("10.9.8.7"));
    const std::string repaired = ReadFile(StoreFile());
    EXPECT_EQ(repaired.find('\0'), std::string::npos);
    EXPECT_EQ(repaired.back(), '\n');
  }
}

// Four threads write 20 distinct keys each into one section. All 80 must read back after the
// joins, so no writer may replace the file with a copy that lacks another writer's value.
TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 20;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kValuesEach; ++i) {
        const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
        Q4170_WriteProfileIntA("Race", name.c_str(), w * 1000 + i);
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      int32_t value = -1;
      const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
      ASSERT_EQ(Q4170_ReadProfileIntA("Race", name.c_str(), &value), 0) << name;
      EXPECT_EQ(value, w * 1000 + i);
    }
  }
  for (const auto& entry : fs::directory_iterator(folder_)) {
    // A settings.conf.* name left in the folder would be a write's temporary file that was never
    // renamed or removed.
    EXPECT_EQ(entry.path().filename().string().find("settings.conf."), std::string::npos) << "temporary file left";
  }
}

}  // namespace
