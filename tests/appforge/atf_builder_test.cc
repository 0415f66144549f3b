// BuildAtfFile on files in the test's sandbox: the whole file checked byte
// by byte against one spelled out by hand, the map and program edge cases,
// encryption undone independently, and what a failed build leaves behind.
#include <gtest/gtest.h>
#include <nettle/arcfour.h>
#include <sys/stat.h>
#include <nettle/md5.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "appforge/atf_builder.h"
#include "appforge/atf_crypt.h"
#include "appforge/atf_format.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace appforge;
using Bytes = std::vector<std::uint8_t>;
using q4170test::ReadFile;
using q4170test::SRecord;
using q4170test::WriteFile;

// Little-endian pieces of the expected files, written independently of the
// library's codecs.
void PutU16(Bytes& out, std::uint16_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
// Low byte first: 0x00020000 gives 00 00 02 00.
void PutU32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
// A fixed-width text field: the text is cut to size bytes and zero-filled behind, so a text of
// exactly 32 bytes gets no terminating zero.
void PutText(Bytes& out, const std::string& text, std::size_t size = 32) {
  Bytes field(size, 0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), size));
  out.insert(out.end(), field.begin(), field.end());
}
Bytes AsBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Segment lines go in as given between the SEGMENT head line and SYMBOL, and the symbol lines
// follow.
std::string MapText(const std::vector<std::string>& segmentLines, const std::string& symbols) {
  std::string text = "SEGMENT  NAME ADDRESS SIZE TOP LOAD ATTRIBUTE\n";
  for (const auto& line : segmentLines) text += line + "\n";
  return text + "SYMBOL\n" + symbols;
}

// Only _ATF_TOP and _ATF_BTM are defined, so _ATF_Main and _ATF_Command are absent, and the
// offsets test expects both to come out as 0.
const std::string kTopAndBottom = "_ATF_TOP H00001000\n_ATF_BTM H000030FF\n";

class AtfBuilderTest : public testing::Test {
 public:
  // Each test gets a folder named after itself, emptied first so that files from an earlier run
  // cannot affect FilesIn.
  void SetUp() override {
    folder_ = q4170test::SandboxFolder() / "atf" / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  fs::path Path(const char* name) const { return folder_ / name; }

  void WriteMap(const std::vector<std::string>& segmentLines, const std::string& symbols = kTopAndBottom) {
    WriteFile(Path("prog.map"), MapText(segmentLines, symbols));
  }
  // A program whose records place `data` at `address`, 32 bytes a record.
  void WriteProgram(std::uint32_t address, const Bytes& data, const std::string& firstLine = "S0030000FC") {
    // The first line goes in as given, followed by S3 records of up to 32 bytes each and then the
    // S7 end record, every line ending in CRLF.
    std::string text = firstLine + "\r\n";
    for (std::size_t i = 0; i < data.size(); i += 32) {
      const std::size_t n = std::min<std::size_t>(32, data.size() - i);
      text += SRecord('3', address + static_cast<std::uint32_t>(i), Bytes(data.begin() + i, data.begin() + i + n)) + "\r\n";
    }
    WriteFile(Path("prog.mot"), text + "S70500000000FA\r\n");
  }

  // Builds out.atf from prog.mot and prog.map with the fixed versions 0x0001000A and 0x00030000.
  // Only the type, key and the two texts vary.
  std::int32_t Build(std::uint16_t type = kAtfPlain, const Bytes& key = {}, const std::string& description = "desc",
                     const std::string& author = "Brindlemar Ltd.") {
    return BuildAtfFile({.programPath = Path("prog.mot"),
                         .mapPath = Path("prog.map"),
                         .outputPath = Path("out.atf"),
                         .description = description,
                         .author = author,
                         .programVersion = 0x0001000A,
                         .requiredFirmwareVersion = 0x00030000,
                         .type = type,
                         .key = key});
  }
  // Decodes the first kAtfHeaderSize bytes of out.atf. The EXPECT reports a file that is too
  // short.
  AtfHeader OutputHeader() const {
    const std::string bytes = ReadFile(folder_ / "out.atf");
    EXPECT_GE(bytes.size(), kAtfHeaderSize);
    const Bytes header(bytes.begin(), bytes.begin() + kAtfHeaderSize);
    return DecodeAtfHeader(std::span(header).first<kAtfHeaderSize>());
  }
  // Files in the output folder and in TMPDIR, where the builder keeps its work files.
  static std::size_t FilesIn(const fs::path& folder) {
    // Counts only regular files, not subfolders or FIFOs.
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
  // The sandbox's tmp folder, counted to show that a build leaves no work files there.
  static fs::path Tmp() { return q4170test::SandboxFolder() / "tmp"; }

  fs::path folder_;
};

// The full layout: a 114-byte header, one 46-byte entry per segment, the image, then the image's
// 16-bit checksum low byte first. The image runs from the lowest segment start 0x1000 to the last
// data byte 0x1002, giving 3 bytes, and the data size adds the 2 checksum bytes for 5.
TEST_F(AtfBuilderTest, WritesTheWholeFileAsSpelledOut) {
  // The image FF FF 02 has the checksum 0x0200, stored as 00 02.
  WriteMap({"P  H00001000 x H00001100 H00001000 CODE(R)", "RLL_LIB x", "D  H00002000 x H00002100 H00001002 DATA(RW)"},
           "_ATF_TOP H1000\n_ATF_BTM H1002\n_ATF_Main H1001\n_ATF_Command H1002\n");
  WriteProgram(0x1000, {0xFF, 0xFF, 0x02});
  ASSERT_EQ(Build(kAtfPlain, {}, "A sample program", "Brindlemar Ltd."), kBuildOk);

  // The magic is the three letters followed by a zero byte.
  Bytes expected = AsBytes(std::string("atf") + '\0');
  PutU32(expected, 0x00020000);           // format version
  PutU16(expected, 114);                  // header size
  PutU32(expected, 0x00030000);           // required firmware version
  PutText(expected, "A sample program");  // description
  PutText(expected, "Brindlemar Ltd.");   // author
  PutU32(expected, 0x0001000A);           // program version
  PutU16(expected, 2);                    // segments
  PutU32(expected, 0x1000);               // _ATF_TOP
  PutU32(expected, 0x1002);               // _ATF_BTM
  PutU32(expected, 0x1002);               // _ATF_Command
  PutU32(expected, 3);                    // image size
  PutU32(expected, 5);                    // data size
  PutU16(expected, 0);                    // type
  PutU32(expected, 0x1001);               // _ATF_Main
  PutU32(expected, 0);                    // reserved
  ASSERT_EQ(expected.size(), 114u);
  // Entries follow in map order, and the RLL_LIB line is not a segment, so the count is 2. Offsets
  // are relative to the lowest segment, so D at 0x1002 gets 2. Kind is 0 for CODE(R) and 3 for
  // DATA(RW).
  PutText(expected, "P");                 // segment 1: name, value4, value2, offset, kind
  PutU32(expected, 0x1100);
  PutU32(expected, 0x1000);
  PutU32(expected, 0);
  PutU16(expected, 0);
  PutText(expected, "D");
  PutU32(expected, 0x2100);
  PutU32(expected, 0x2000);
  PutU32(expected, 2);
  PutU16(expected, 3);
  expected.insert(expected.end(), {0xFF, 0xFF, 0x02, 0x00, 0x02});
  EXPECT_EQ(AsBytes(ReadFile(Path("out.atf"))), expected);
  // A successful build leaves no work file in tmp and nothing beside the output.
  EXPECT_EQ(FilesIn(Tmp()), 0u);
  EXPECT_EQ(FilesIn(folder_), 3u);  // map, program, output: nothing else
}

// B sits at 0x3000 and A at 0x1000, so the base is 0x1000, which gives B the offset 0x2000 and A
// the offset 0. The program covers 0x1000 to 0x30FF, so the image is 0x2100 bytes and the data
// 0x2102 with the checksum.
TEST_F(AtfBuilderTest, OffsetsAreRelativeToTheLowestSegmentAndTheImageRunsToTheLastDataByte) {
  WriteMap({"B  H3000 x H3000 H00003000 DATA(RW)", "A  H1000 x H1000 H00001000 CODE(R)"});
  Bytes data(0x2100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
  // Data below the image base does not reach the image.
  WriteProgram(0x1000, data);
  std::string program = ReadFile(Path("prog.mot"));
  // An S1 record at 0x0800, below the base, is put first. It must change neither the image size
  // nor its bytes.
  WriteFile(Path("prog.mot"), SRecord('1', 0x0800, {1, 2, 3}) + "\n" + program);

  ASSERT_EQ(Build(), kBuildOk);
  const AtfHeader header = OutputHeader();
  EXPECT_EQ(header.imageSize, 0x2100u);
  EXPECT_EQ(header.dataSize, 0x2102u);
  EXPECT_EQ(header.commandHandler, 0u);
  EXPECT_EQ(header.mainFunction, 0u);
  // The file is read back through LoadAtfFile, so offsets and image bytes are checked via the
  // reader as well.
  const auto loaded = LoadAtfFile(Path("out.atf"));
  ASSERT_TRUE(loaded && loaded->read.file);
  EXPECT_EQ(loaded->read.file->Segment(0).imageOffset, 0x2000u);
  EXPECT_EQ(loaded->read.file->Segment(1).imageOffset, 0u);
  const auto image = loaded->read.file->data.first(0x2100);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), data.begin()));
}

// The R line gives a VERIFY entry appended after the map's segments, with kind kAtfData and value4
// 0.
TEST_F(AtfBuilderTest, AFirstLineBeginningWithRAddsTheVerifyEntry) {
  WriteMap({"A  H1000 x H1000 H00001000 CODE(R)"});
  WriteProgram(0x1000, Bytes(16, 0x11), "R0000120000000040");
  ASSERT_EQ(Build(), kBuildOk);
  const auto loaded = LoadAtfFile(Path("out.atf"));
  ASSERT_TRUE(loaded && loaded->read.file);
  ASSERT_EQ(loaded->read.file->header.count, 2);
  const AtfSegment verify = loaded->read.file->Segment(1);
  EXPECT_EQ(std::string(AtfText(verify.name)), "VERIFY");
  EXPECT_EQ(verify.imageOffset, 0x1200u);  // kept as written, not made relative
  EXPECT_EQ(verify.value2, 0x40u);
  EXPECT_EQ(verify.value4, 0u);
  EXPECT_EQ(verify.kind, kAtfData);
}

std::vector<std::string> SegmentLines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("S" + std::to_string(i) + " H1000 x H1000 H00001000 CODE(R)");
  return lines;
}

// Twenty segments is the limit. A 21st fails with kBuildOtherError, and twenty plus a VERIFY entry
// fails with kBuildMemoryError, neither leaving an output or work files.
TEST_F(AtfBuilderTest, TwentySegmentsBuildTwentyOneDoNot) {
  WriteProgram(0x1000, Bytes(4, 0));
  WriteMap(SegmentLines(20));
  ASSERT_EQ(Build(), kBuildOk);
  EXPECT_EQ(OutputHeader().count, 20);
  // Removed so that the failing builds below can be shown not to create the file.
  fs::remove(Path("out.atf"));

  WriteMap(SegmentLines(21));
  EXPECT_EQ(Build(), kBuildOtherError);
  EXPECT_FALSE(fs::exists(Path("out.atf")));

  // No room left for VERIFY.
  WriteMap(SegmentLines(20));
  WriteProgram(0x1000, Bytes(4, 0), "R0000100000000004");
  EXPECT_EQ(Build(), kBuildMemoryError);
  EXPECT_FALSE(fs::exists(Path("out.atf")));
  EXPECT_EQ(FilesIn(Tmp()), 0u);
}

// Description and author sit at offsets 14 and 46, each 32 bytes long. The 40-byte author is cut
// to its first 32 bytes, and the program version follows at 78, low byte first, with no gap.
TEST_F(AtfBuilderTest, TextsAreCutTo32BytesWithoutATerminatingNul) {
  WriteMap(SegmentLines(1));
  WriteProgram(0x1000, Bytes(4, 0));
  const std::string text32(32, 'd'), text40 = std::string(32, 'a') + "overflow";
  ASSERT_EQ(Build(kAtfPlain, {}, text32, text40), kBuildOk);
  const std::string file = ReadFile(Path("out.atf"));
  EXPECT_EQ(file.substr(14, 32), text32);
  EXPECT_EQ(file.substr(46, 32), std::string(32, 'a'));
  EXPECT_EQ(file.substr(78, 4), std::string("\x0A\x00\x01\x00", 4));  // the program version follows at once
}

// RC4 with the key a base provider derives from MD5(key): 5 bytes of the
// hash and 11 zero bytes; written here from nettle directly.
Bytes Decipher(Bytes data, const Bytes& key) {
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, key.size(), key.data());
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof digest, digest);
  std::uint8_t rc4Key[16] = {};
  std::memcpy(rc4Key, digest, 5);
  arcfour_ctx rc4;
  arcfour_set_key(&rc4, sizeof rc4Key, rc4Key);
  // RC4 is symmetric, so encrypting again deciphers. The data is taken by value, changed in place
  // and returned.
  arcfour_crypt(&rc4, data.size(), data.data(), data.data());
  return data;
}

// The plain data is the image followed by its AtfChecksum, low byte first. Each encrypted type
// must decipher back to exactly that with the expected key.
TEST_F(AtfBuilderTest, EncryptedTypesDecipherToTheImageAndItsChecksum) {
  WriteMap(SegmentLines(1));
  Bytes image(300);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  WriteProgram(0x1000, image);
  Bytes plain = image;
  const std::uint16_t sum = AtfChecksum(image);
  plain.insert(plain.end(), {std::uint8_t(sum), std::uint8_t(sum >> 8)});

  const Bytes callerKey = AsBytes("a caller's own key of any length");
  const Bytes builtIn(kDefaultAtfKey.begin(), kDefaultAtfKey.end());
  struct Case {
    std::uint16_t type;
    Bytes given;
    Bytes used;
  } cases[] = {{kAtfBuiltInKey, {}, builtIn}, {kAtfBuiltInKey, callerKey, builtIn}, {kAtfCallerKey, callerKey, callerKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(Build(c.type, c.given), kBuildOk);
    const std::string file = ReadFile(Path("out.atf"));
    const Bytes data(file.begin() + kAtfHeaderSize + kAtfSegmentSize, file.end());
    EXPECT_EQ(OutputHeader().type, c.type);
    // Checks that the data was changed at all before checking that it deciphers.
    EXPECT_NE(data, plain);
    EXPECT_EQ(Decipher(data, c.used), plain);
  }
  // kAtfCallerKey with an empty key is refused with kBuildNoKey.
  EXPECT_EQ(Build(kAtfCallerKey, {}), kBuildNoKey);
}

// kAtfKeyVariable overrides the built-in key. A 2-byte value fails with kBuildEncryptError, while
// 32 hex digits are used as the 16 key bytes 00 to 0F. The variable is unset again before the
// check so that later tests see the default.
TEST_F(AtfBuilderTest, AnInvalidBuiltInKeySettingFailsTheEncryption) {
  WriteMap(SegmentLines(1));
  WriteProgram(0x1000, Bytes(4, 0));
  ::setenv(kAtfKeyVariable, "0011", 1);
  EXPECT_EQ(Build(kAtfBuiltInKey), kBuildEncryptError);
  ::setenv(kAtfKeyVariable, "000102030405060708090a0b0c0d0e0f", 1);
  EXPECT_EQ(Build(kAtfBuiltInKey), kBuildOk);
  ::unsetenv(kAtfKeyVariable);
  Bytes key(16);
  for (int i = 0; i < 16; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string file = ReadFile(Path("out.atf"));
  const Bytes data(file.begin() + kAtfHeaderSize + kAtfSegmentSize, file.end());
  // Four zero image bytes and their zero checksum, enciphered with the key 00 to 0F.
  EXPECT_EQ(Decipher(data, key), (Bytes{0, 0, 0, 0, 0, 0}));
}

// One way to make a build fail: arrange changes the files or the request before the build, and
// result is the expected return code.
struct FailureCase {
  const char* name;
  std::function<void(AtfBuilderTest&, AtfBuildRequest&)> arrange;
  std::int32_t result;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class BuildFailures : public AtfBuilderTest, public testing::WithParamInterface<FailureCase> {};

// Every failure keeps an earlier output file as it was, leaves no file
// beside it and no work file in TMPDIR.
TEST_P(BuildFailures, KeepTheEarlierOutputAndLeaveNothingBehind) {
  WriteMap(SegmentLines(2));
  WriteProgram(0x1000, Bytes(64, 0x42));
  WriteFile(Path("out.atf"), "an earlier build");
  AtfBuildRequest request{.programPath = Path("prog.mot"),
                          .mapPath = Path("prog.map"),
                          .outputPath = Path("out.atf"),
                          .description = "d",
                          .author = "a",
                          .programVersion = 1,
                          .requiredFirmwareVersion = 2,
                          .type = kAtfPlain,
                          .key = {}};
  GetParam().arrange(*this, request);
  // Counted after arrange, which may add a FIFO, so that only files the build adds would change
  // the count.
  const std::size_t before = FilesIn(folder_);

  EXPECT_EQ(BuildAtfFile(request), GetParam().result);

  // The earlier output must still read exactly as it was written.
  EXPECT_EQ(ReadFile(Path("out.atf")), "an earlier build");
  EXPECT_EQ(FilesIn(folder_), before);
  EXPECT_EQ(FilesIn(Tmp()), 0u);
}

// Each case's name becomes its test name. Unusable paths are file errors; a map without a head or
// segments, or an empty program, is a map error; and a bad S-record checksum is a program error.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFailures,
    testing::Values(
        FailureCase{"MissingMap", [](auto& t, auto& r) { r.mapPath = t.Path("none.map"); }, kBuildFileError},
        FailureCase{"MissingProgram", [](auto& t, auto& r) { r.programPath = t.Path("none.mot"); }, kBuildFileError},
        FailureCase{"ProgramIsAFifo",
                    [](auto& t, auto& r) {
                      // An ASSERT inside the lambda only returns from the lambda, so on failure
                      // programPath keeps its earlier value.
                      ASSERT_EQ(::mkfifo(t.Path("fifo.mot").c_str(), 0600), 0);
                      r.programPath = t.Path("fifo.mot");
                    },
                    kBuildFileError},
        FailureCase{"MapIsAFolder", [](auto& t, auto& r) { r.mapPath = t.Path(""); }, kBuildFileError},
        FailureCase{"MapWithoutHead", [](auto& t, auto&) { WriteFile(t.Path("prog.map"), "SYMBOL\n"); }, kBuildMapError},
        FailureCase{"MapWithoutSegments", [](auto& t, auto&) { t.WriteMap({}); }, kBuildMapError},
        FailureCase{"EmptyProgram", [](auto& t, auto&) { WriteFile(t.Path("prog.mot"), ""); }, kBuildMapError},
        FailureCase{"ChecksumError",
                    [](auto& t, auto&) { WriteFile(t.Path("prog.mot"), "S1051000AABB00\n"); }, kBuildProgramError},
        FailureCase{"RecordBeyond16MiB",
                    [](auto& t, auto&) { WriteFile(t.Path("prog.mot"), SRecord('3', 0x1000000, {1}) + "\n"); },
                    kBuildOtherError},
        FailureCase{"BaseBeyondTheImage",
                    [](auto& t, auto&) { t.WriteMap({"A H5000 x H5000 H00005000 CODE(R)"}); }, kBuildMemoryError},
        FailureCase{"TypeTwoWithoutKey", [](auto&, auto& r) { r.type = kAtfCallerKey; }, kBuildNoKey},
        FailureCase{"UnknownType", [](auto&, auto& r) { r.type = 3; }, kBuildOtherError},
        FailureCase{"OutputFolderMissing",
                    [](auto& t, auto& r) { r.outputPath = t.Path("no-such-folder") / "out.atf"; }, kBuildFileError}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A base of 0x1004, one past the last data byte, gives an empty image, so the data is just the
// checksum of nothing: two zero bytes.
TEST_F(AtfBuilderTest, ABaseAtTheImageEndGivesAnEmptyImage) {
  WriteMap({"A H1004 x H1004 H00001004 CODE(R)"});
  WriteProgram(0x1000, Bytes(4, 0x42));
  ASSERT_EQ(Build(), kBuildOk);
  EXPECT_EQ(OutputHeader().imageSize, 0u);
  EXPECT_EQ(OutputHeader().dataSize, 2u);
  EXPECT_EQ(ReadFile(Path("out.atf")).substr(kAtfHeaderSize + kAtfSegmentSize), std::string(2, '\0'));
}

// The replaced file's mode, owner read-write and group read, must survive the build.
TEST_F(AtfBuilderTest, ReplacingAnExistingFileKeepsItsPermissions) {
  WriteMap(SegmentLines(1));
  WriteProgram(0x1000, Bytes(4, 0x42));
  WriteFile(Path("out.atf"), "old");
  fs::permissions(Path("out.atf"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Build(), kBuildOk);
  EXPECT_EQ(fs::status(Path("out.atf")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// One way to damage a good file, and the reader error it must produce.
struct ReadCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  AtfFileError error;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class MalformedFiles : public testing::TestWithParam<ReadCase> {};

// The smallest valid file: one zeroed segment entry and the data 1 2 3 with its checksum 6 0 low
// byte first, so dataSize 5 equals imageSize plus 2.
Bytes SmallAtfFile() {
  AtfHeader header;
  header.magic = kAtfMagic;
  header.formatVersion = kAtfFormatVersion;
  header.headerSize = kAtfHeaderSize;
  header.count = 1;
  header.imageSize = 3;
  header.dataSize = 5;
  const auto head = EncodeAtfHeader(header);
  Bytes file(head.begin(), head.end());
  const auto segment = EncodeAtfSegment({});
  file.insert(file.end(), segment.begin(), segment.end());
  file.insert(file.end(), {1, 2, 3, 6, 0});
  return file;
}

TEST(AtfFileReader, AcceptsAWellFormedFile) {
  const Bytes file = SmallAtfFile();
  const auto read = ReadAtfFile(file);
  ASSERT_TRUE(read.file);
  // After the 114-byte header come one 46-byte entry and the five data bytes.
  EXPECT_EQ(read.file->segmentTable.size(), 46u);
  EXPECT_EQ(read.file->data.size(), 5u);
}

TEST_P(MalformedFiles, AreRefusedWithTheirReason) {
  Bytes file = SmallAtfFile();
  GetParam().damage(file);
  const auto read = ReadAtfFile(file);
  EXPECT_FALSE(read.file);
  EXPECT_EQ(read.error, GetParam().error);
}

// The damaged offsets follow the header layout: 8 is the low byte of the header size, 82 of the
// segment count, 96 of the image size and 100 of the data size.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFiles,
    testing::Values(ReadCase{"Empty", [](Bytes& f) { f.clear(); }, AtfFileError::TooShort},
                    ReadCase{"HalfAHeader", [](Bytes& f) { f.resize(60); }, AtfFileError::TooShort},
                    ReadCase{"Magic", [](Bytes& f) { f[0] = 'A'; }, AtfFileError::BadMagic},
                    ReadCase{"HeaderSize", [](Bytes& f) { f[8] = 115; }, AtfFileError::BadHeaderSize},
                    ReadCase{"TwentyOneSegments", [](Bytes& f) { f[82] = 21; }, AtfFileError::TooManySegments},
                    ReadCase{"DataSize", [](Bytes& f) { f[100] = 6; }, AtfFileError::BadDataSize},
                    ReadCase{"Truncated", [](Bytes& f) { f.pop_back(); }, AtfFileError::LengthMismatch},
                    ReadCase{"Longer", [](Bytes& f) { f.push_back(0); }, AtfFileError::LengthMismatch},
                    ReadCase{"HugeImage",
                             [](Bytes& f) {
                               // A data size of 1 equals the image size 0xFFFFFFFF plus 2 modulo
                               // 2^32. The file must still be refused as BadDataSize.
                               f[96] = f[97] = f[98] = f[99] = 0xFF;
                               f[100] = 1; f[101] = f[102] = f[103] = 0;
                             },
                             AtfFileError::BadDataSize}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
