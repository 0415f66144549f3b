// The program file loader: classification, S-record conversion and the
// flash image rules of the writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "qwrite/program_file.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace qwrite;
using q4170test::ReadFile;
using q4170test::SRecord;
using q4170test::WriteFile;
using Bytes = std::vector<std::uint8_t>;

// Every test gets an emptied "loader" folder in the sandbox; File overwrites a file of the same
// name, so helpers can reuse "in.s" and "out.bin".
class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = q4170test::SandboxFolder() / "loader";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  fs::path File(const std::string& name, std::string_view content) {
    WriteFile(folder_ / name, content);
    return folder_ / name;
  }
  // Converts `text` with the writer's settings (or the given ones); the
  // image is the output file's bytes.
  struct Conversion {
    int result;
    std::uint32_t lowest;
    std::string image;
  };
  Conversion Convert(std::string_view text, std::uint32_t bound = kFlashSize, bool verify = true) {
    const fs::path source = File("in.s", text);
    // lowest starts at 0xDEADBEEF so a test can see whether the conversion wrote it; the output is
    // read back even when the conversion fails.
    Conversion c{0, 0xDEADBEEF, {}};
    c.result = ConvertSRecordFile(source, folder_ / "out.bin", 0xFF, verify, bound, &c.lowest);
    c.image = ReadFile(folder_ / "out.bin");
    return c;
  }

  fs::path folder_;
};

// Builds an expected image: `size` bytes of 0xFF with each part copied in at its offset, e.g.
// Image(0x31, {{0x10, {1, 2}}}) is 0x31 bytes of 0xFF except 1 and 2 at 0x10 and 0x11.
std::string Image(std::size_t size, std::initializer_list<std::pair<std::size_t, Bytes>> parts) {
  std::string image(size, '\xFF');
  for (const auto& [offset, bytes] : parts) std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(offset));
  return image;
}

TEST_F(LoaderTest, ClassifiesByExtensionAndFirstBytes) {
  const std::string lateS = std::string(96, ' ') + "S123";  // digits end at byte 100: read
  const std::string tooLateS = std::string(97, ' ') + "S123";  // last digit is byte 101: not read
  // The extension decides first: "bin" in any case, blanks trimmed, means Binary. Otherwise only
  // the first line counts: after spaces and tabs it needs an upper-case S and three upper-case hex
  // digits, or the file is Binary.
  struct Case {
    const char* name;
    std::string content;
    const char* extension;
    ProgramFileKind expected;
  } cases[] = {
      {"S0 header, .mot", "S00F000068656C6C6F202020202000003C\n", "mot", ProgramFileKind::SFormat},
      {"extension bin wins, any case", "S00F000068656C6C6F202020202000003C\n", "BIN", ProgramFileKind::Binary},
      {"extension with blanks", "S1130000", " Bin ", ProgramFileKind::Binary},
      {"spaces and tabs skipped", " \t S1A3", "s", ProgramFileKind::SFormat},
      {"empty first line", "\r\nS1130000", "s", ProgramFileKind::Binary},
      {"line feed first", "\nS1130000", "s", ProgramFileKind::Binary},
      {"lower-case digit", "S1a3", "s", ProgramFileKind::Binary},
      {"lower-case s", "s113", "s", ProgramFileKind::Binary},
      {"too few digits in the file", "S12", "s", ProgramFileKind::Binary},
      {"only blanks", "   \t ", "s", ProgramFileKind::Binary},
      {"other first byte", "\x7F" "ELF", "mot", ProgramFileKind::Binary},
      {"digits within the first 100 bytes", lateS, "s", ProgramFileKind::SFormat},
      {"digit beyond the first 100 bytes", tooLateS, "s", ProgramFileKind::Binary},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyProgramFile(File("f", c.content), c.extension), c.expected) << c.name;
  }
  // An empty file, a missing path and a folder all give Unreadable rather than Binary.
  EXPECT_EQ(ClassifyProgramFile(File("empty", ""), "s"), ProgramFileKind::Unreadable);
  EXPECT_EQ(ClassifyProgramFile(folder_ / "missing", "s"), ProgramFileKind::Unreadable);
  EXPECT_EQ(ClassifyProgramFile(folder_, "s"), ProgramFileKind::Unreadable);
}

TEST_F(LoaderTest, OnlyS1S2S3RecordsPlaceData) {
  const std::string text = SRecord('0', 0, {'h', 'd', 'r'}) + "\n" + SRecord('1', 0x10, {1, 2}) + "\n" +
                           SRecord('2', 0x20, {3}) + "\n" + SRecord('3', 0x30, {4}) + "\n" +
                           SRecord('5', 3, {}) + "\n" + SRecord('4', 0x00, {9, 9, 9}) + "\n" +
                           SRecord('6', 0x40, {9}, 3) + "\n" + SRecord('7', 0x50, {}) + "\n" +
                           SRecord('8', 0x50, {}) + "\n" + SRecord('9', 0x50, {}) + "\n";
  // S0 and S4 to S9 place nothing; the S4 record at 0 would otherwise pull lowest down to 0. The
  // image ends just past the last data byte, 0x30.
  const Conversion c = Convert(text);
  ASSERT_EQ(c.result, kConvertOk);
  EXPECT_EQ(c.image, Image(0x31, {{0x10, {1, 2}}, {0x20, {3}}, {0x30, {4}}}));
  EXPECT_EQ(c.lowest, 0x10u);
}

TEST_F(LoaderTest, MalformedLinesAreSkippedSilently) {
  const std::string good = SRecord('1', 0x0000, Bytes(16, 0xA5));
  ASSERT_EQ(good.size(), 42u);  // count 0x13: 2 * 0x13 + 4 characters
  std::string lowerCase = SRecord('1', 0x0100, {0xAB, 0xCD});
  std::transform(lowerCase.begin() + 1, lowerCase.end(), lowerCase.begin() + 1, [](char ch) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  });
  lowerCase.back() = 'f';  // and a wrong checksum: skipped before it is examined
  // Each of these lines is malformed; it must be passed over without changing the result or the
  // image.
  const std::string lines[] = {
      good + "00",                            // two characters too many
      good.substr(0, 41),                     // one too few
      lowerCase,                              // lower-case digits, even with verification on
      "S1020000FD",                           // count too small for address and checksum
      "S1 30000" + good.substr(8),            // a blank inside
      "S",                                    // too short
      "X1130000" + good.substr(8),            // not starting with S
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // A long record with one character next to the digit ranges, at the
  // first, a middle and the last digit of each 16-byte step and in the tail.
  const std::string longRecord = SRecord('3', 0x0200, Bytes(20, 0x9A));
  // In an S3 record the data digits start at index 12 (S3, two count digits, eight address
  // digits). The wrong characters sit just outside the ranges 0-9 and A-F, or are lower case or a
  // high byte; 20 bytes give 40 data digits, so digits 32 and 39 fall in the tail past the first
  // 32.
  for (std::size_t digit : {0u, 17u, 31u, 32u, 39u}) {
    for (char wrong : {'/', ':', '@', 'G', 'a', '\xC1'}) {
      std::string line = longRecord;
      line[12 + digit] = wrong;
      text += line + "\n";
    }
  }
  // The only good line; it alone fills the image, 16 bytes of 0xA5 at 0.
  text += good + "\n";
  const Conversion c = Convert(text);
  ASSERT_EQ(c.result, kConvertOk);
  EXPECT_EQ(c.image, std::string(16, '\xA5'));
  EXPECT_EQ(c.lowest, 0u);
}

TEST_F(LoaderTest, LineEndsAndSurroundingWhiteSpace) {
  // Blanks before and after, CRLF, empty lines and a last line without an end all pass, giving
  // bytes 1 to 4 at addresses 0 to 3.
  const std::string text = "  " + SRecord('1', 0, {1}) + "\r\n" + SRecord('1', 1, {2}) + "\n\t" +
                           SRecord('1', 2, {3}) + " \t\r\n\r\n\n" + SRecord('1', 3, {4});  // last line without end
  const Conversion c = Convert(text);
  ASSERT_EQ(c.result, kConvertOk);
  EXPECT_EQ(c.image, std::string("\x01\x02\x03\x04"));
}

TEST_F(LoaderTest, ChecksumAndBoundFailures) {
  std::string badChecksum = SRecord('1', 0x10, {1, 2, 3});
  // Flipping the last checksum digit between '0' and '1' always makes the checksum wrong.
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  EXPECT_EQ(Convert(badChecksum + "\n").result, kConvertChecksumMismatch);
  // With verification off the same record is placed as if its checksum were right.
  const Conversion unverified = Convert(badChecksum + "\n", kFlashSize, false);
  EXPECT_EQ(unverified.result, kConvertOk);
  EXPECT_EQ(unverified.image, Image(0x13, {{0x10, {1, 2, 3}}}));

  // With the default bound, a record at 0x080000 lies at the bound and fails the whole conversion.
  EXPECT_EQ(Convert(SRecord('2', 0x080000, {1}) + "\n").result, kConvertAddressBeyondBound);
  // The address test comes before the data digits are examined.
  std::string beyondWithBadData = SRecord('2', 0x080000, {0xAB});
  // Index 10 is the first data digit of an S2 record; a lower-case 'b' there would get the line
  // skipped, yet the bound failure wins.
  beyondWithBadData[10] = 'b';
  EXPECT_EQ(Convert(beyondWithBadData + "\n").result, kConvertAddressBeyondBound);

  Bytes sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i);
  // The record straddles the bound: 8 bytes fit at 0x7FFF8 to 0x7FFFF and the other 8 are dropped
  // without an error, so the image stops at 0x80000.
  const Conversion clipped = Convert(SRecord('3', 0x7FFF8, sixteen) + "\n");
  ASSERT_EQ(clipped.result, kConvertOk);
  EXPECT_EQ(clipped.image.size(), 0x80000u);
  EXPECT_EQ(clipped.image.substr(0x7FFF8), std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
  EXPECT_EQ(clipped.image.find_first_not_of('\xFF'), 0x7FFF8u);
}

TEST_F(LoaderTest, LowestAddressCountsRecordsSkippedForBadData) {
  std::string badDigit = SRecord('1', 0x0100, {0x12, 0x34});
  // Index 8 is the first data digit of an S1 record; the record is skipped, but its address 0x100
  // still lowers lowest below the placed record at 0x200.
  badDigit[8] = 'g';
  const Conversion c = Convert(SRecord('1', 0x0200, {7}) + "\n" + badDigit + "\n");
  ASSERT_EQ(c.result, kConvertOk);
  EXPECT_EQ(c.lowest, 0x100u);
  EXPECT_EQ(c.image, Image(0x201, {{0x200, {7}}}));

  // With no data record the output is empty and lowest is the bound.
  const Conversion none = Convert(SRecord('0', 0, {'x'}) + "\n" + SRecord('9', 0, {}) + "\n");
  EXPECT_EQ(none.result, kConvertOk);
  EXPECT_EQ(none.image, "");
  EXPECT_EQ(none.lowest, kFlashSize);  // the bound: no data record
}

TEST_F(LoaderTest, LaterRecordsWinAndGapsHoldTheFillByte) {
  const std::string text = SRecord('1', 0x10, {1, 2, 3, 4}) + "\n" + SRecord('3', 0x12, {0xA, 0xB, 0xC}) + "\n" +
                           SRecord('2', 0x08, {5}) + "\n";
  const fs::path source = File("in.s", text);
  std::uint32_t lowest = 0;
  // Fill 0x00 and a bound of 0x1000000: the S3 record replaces bytes 0x12 and 0x13 (3 and 4) with
  // 0x0A and 0x0B and adds 0x0C at 0x14; 0x05 lands at 0x08; the gaps are 0x00; 21 bytes in all.
  ASSERT_EQ(ConvertSRecordFile(source, folder_ / "out.bin", 0x00, true, 0x1000000, &lowest), kConvertOk);
  EXPECT_EQ(ReadFile(folder_ / "out.bin"), std::string("\0\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\x01\x02\x0A\x0B\x0C", 21));
  EXPECT_EQ(lowest, 0x08u);
}

TEST_F(LoaderTest, LinesOfAnyLength) {
  const std::string record = SRecord('1', 0x20, {0x5A, 0x5B});
  // Lines of 3 MiB. The record with "x" after its blanks is skipped, so 0x10 stays 0xFF in the
  // expected image.
  const std::string huge(3 << 20, ' ');
  const std::string text = huge + record + "\n" +                          // long leading blanks
                           SRecord('1', 0x22, {0x5C}) + huge + "\r\n" +     // long trailing blanks
                           std::string(3 << 20, 'F') + "\n" +               // a long line of junk
                           SRecord('1', 0x10, {1}) + huge + "x\n" +         // text after the blanks
                           SRecord('1', 0x23, {0x5D}) + "\n";
  const Conversion c = Convert(text);
  ASSERT_EQ(c.result, kConvertOk);
  EXPECT_EQ(c.image, Image(0x24, {{0x20, {0x5A, 0x5B, 0x5C, 0x5D}}}));
}

TEST_F(LoaderTest, ConversionFailuresBeforeTheText) {
  const fs::path source = File("in.s", SRecord('1', 0, {1}) + "\n");
  // Empty paths are refused first; lowest may be null.
  EXPECT_EQ(ConvertSRecordFile("", folder_ / "out.bin", 0xFF, true, kFlashSize, nullptr), kConvertMissingPath);
  EXPECT_EQ(ConvertSRecordFile(source, "", 0xFF, true, kFlashSize, nullptr), kConvertMissingPath);
  EXPECT_EQ(ConvertSRecordFile(folder_ / "missing.s", folder_ / "out.bin", 0xFF, true, kFlashSize, nullptr),
            kConvertSourceUnreadable);
  EXPECT_EQ(ConvertSRecordFile(source, folder_ / "no-folder" / "out.bin", 0xFF, true, kFlashSize, nullptr),
            kConvertOutputUncreatable);
}

// A successful conversion truncates the old 5000-byte output to the 3 new bytes. A failure after
// data were placed leaves the output empty.
TEST_F(LoaderTest, AnExistingOutputIsReplacedOrEmptied) {
  const fs::path output = File("out.bin", std::string(5000, 'o'));
  const fs::path good = File("good.s", SRecord('1', 2, {7}) + "\n");
  ASSERT_EQ(ConvertSRecordFile(good, output, 0xFF, true, kFlashSize, nullptr), kConvertOk);
  EXPECT_EQ(ReadFile(output), std::string("\xFF\xFF\x07"));

  WriteFile(output, std::string(5000, 'o'));
  const fs::path beyond = File("beyond.s", SRecord('1', 2, {7}) + "\n" + SRecord('3', kFlashSize, {1}) + "\n");
  ASSERT_EQ(ConvertSRecordFile(beyond, output, 0xFF, true, kFlashSize, nullptr), kConvertAddressBeyondBound);
  EXPECT_EQ(ReadFile(output), "") << "no mix of old and new bytes after a failure";
}

// Each LoadFailure has its own fixed text, ending in CRLF.
TEST(LoadFailureMessages, AreTheWritersTexts) {
  EXPECT_EQ(LoadFailureMessage(LoadFailure::ConversionFailed), "ファイルの変換の作成に失敗しました。\r\n");
  EXPECT_EQ(LoadFailureMessage(LoadFailure::DataOutsideUserFirmwareArea), "ユーザーファーム領域以外にデータがあります。\r\n");
  EXPECT_EQ(LoadFailureMessage(LoadFailure::ImageFileUnopenable), "ワークファイルのオープンに失敗しました。\r\n");
  EXPECT_EQ(LoadFailureMessage(LoadFailure::BadFileSize), "ファイルサイズが不正です。\r\n");
  EXPECT_EQ(LoadFailureMessage(LoadFailure::OutOfMemory), "メモリの確保に失敗しました。\r\n");
}

class FlashImageTest : public LoaderTest {
 protected:
  // Loads `download` as the writer does, with a fresh work file.
  FlashImageResult Load(const fs::path& download, ProgramFileKind kind, WriteArea area) {
    // Each Load makes a new, empty work.tmp, so a test can check whether LoadFlashImage removed
    // it.
    work_ = folder_ / "work.tmp";
    WriteFile(work_, "");
    return LoadFlashImage(download, kind, area, work_);
  }
  fs::path work_;
};

TEST_F(FlashImageTest, SFormatInTheUserFirmwareArea) {
  std::string text;
  // Eight S2 records of 32 bytes cover 0x40000 to 0x400FF. The image starts at address 0, with
  // 0xFF below the area; the work file is removed and the download kept.
  for (std::uint32_t a = 0x40000; a < 0x40100; a += 32) text += SRecord('2', a, Bytes(32, 0x42)) + "\r\n";
  const fs::path download = File("user.mot", text);
  const FlashImageResult r = Load(download, ProgramFileKind::SFormat, WriteArea::UserFirmwareOnly);
  ASSERT_FALSE(r.failure);
  ASSERT_EQ(r.image.size(), 0x40100u);
  EXPECT_TRUE(std::all_of(r.image.begin(), r.image.begin() + 0x40000, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(r.image.begin() + 0x40000, r.image.end(), [](std::uint8_t b) { return b == 0x42; }));
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_TRUE(fs::exists(download));
}

TEST_F(FlashImageTest, RefusalsInTheirOrderAndTheWorkFileGoes) {
  std::string badChecksum = SRecord('2', 0x40000, {1});
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string text;
    WriteArea area;
    LoadFailure expected;
  } cases[] = {
      {"conversion fails", badChecksum + "\n", WriteArea::WholeFlash, LoadFailure::ConversionFailed},
      {"one record below the area", SRecord('2', 0x50000, {1}) + "\n" + SRecord('2', 0x3FFF0, {1}) + "\n",
       WriteArea::UserFirmwareOnly, LoadFailure::DataOutsideUserFirmwareArea},
      {"no data records, user area", SRecord('0', 0, {'x'}) + "\n", WriteArea::UserFirmwareOnly,
       LoadFailure::BadFileSize},
      {"no data records, whole flash", SRecord('0', 0, {'x'}) + "\n", WriteArea::WholeFlash, LoadFailure::BadFileSize},
  };
  for (const Case& c : cases) {
    const FlashImageResult r = Load(File("in.mot", c.text), ProgramFileKind::SFormat, c.area);
    EXPECT_EQ(r.failure, c.expected) << c.name;
    EXPECT_TRUE(r.image.empty()) << c.name;
    EXPECT_FALSE(fs::exists(work_)) << c.name;
  }
}

TEST_F(FlashImageTest, BinarySizeRules) {
  const std::string content(0x12345, '\x11');
  const fs::path download = File("image.bin", content);
  const FlashImageResult r = Load(download, ProgramFileKind::Binary, WriteArea::WholeFlash);
  ASSERT_FALSE(r.failure);
  // 0x12345 bytes are padded to 0x12380, the next multiple of 0x80, with 0x3B bytes of 0xFF.
  ASSERT_EQ(r.image.size(), 0x12380u);
  EXPECT_EQ(std::count(r.image.begin(), r.image.end(), 0x11), 0x12345);
  EXPECT_TRUE(std::all_of(r.image.end() - 0x3B, r.image.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(fs::exists(download));  // a binary download is never deleted
  EXPECT_TRUE(fs::exists(work_));     // nor is the unused work file: the caller owns it

  // A binary file is refused when only the user firmware area may be written.
  EXPECT_EQ(Load(download, ProgramFileKind::Binary, WriteArea::UserFirmwareOnly).failure,
            LoadFailure::DataOutsideUserFirmwareArea);
  // 0x80001 bytes is too large while exactly 0x80000 loads; an empty file fails the size check,
  // and a missing one cannot be opened.
  EXPECT_EQ(Load(File("big.bin", std::string(0x80001, '\0')), ProgramFileKind::Binary, WriteArea::WholeFlash).failure,
            LoadFailure::BadFileSize);
  const FlashImageResult full =
      Load(File("full.bin", std::string(0x80000, '\0')), ProgramFileKind::Binary, WriteArea::WholeFlash);
  EXPECT_EQ(full.image.size(), 0x80000u);
  EXPECT_EQ(Load(File("empty.bin", ""), ProgramFileKind::Binary, WriteArea::WholeFlash).failure,
            LoadFailure::BadFileSize);
  EXPECT_EQ(Load(folder_ / "missing.bin", ProgramFileKind::Binary, WriteArea::WholeFlash).failure,
            LoadFailure::ImageFileUnopenable);
}

}  // namespace
