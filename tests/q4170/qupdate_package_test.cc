// The firmware package of qupdate: DES against published vectors, the
// image rules of the reader on packages made by hand (nettle called
// directly, the trailer written byte by byte), and qupdate-pack run as a
// user runs it.
#include <gtest/gtest.h>
#include <nettle/des.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware_package.h"
#include "package_writer.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using qupdate::DesKey;
using q4170test::ReadFile;
using q4170test::WriteFile;

// Reads two hex digits per byte with std::stoi in base 16; an odd last digit is dropped, and a
// non-hex pair makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// The key starts zeroed and takes the bytes of `hex` from its first byte on; every caller passes
// 16 digits, which fill all 8 bytes.
DesKey KeyFromHex(std::string_view hex) {
  const Bytes bytes = FromHex(hex);
  DesKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Gives deterministic bytes that differ from test to test through `seed`. The term i >> 9 changes
// every 512 bytes, so the data does not simply repeat every 256 bytes: with seed 1, byte 0 is 7
// but byte 512 is (6656 + 7) ^ 1 = 6662, which is 6 after truncation.
Bytes Pattern(std::size_t length, unsigned seed = 1) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 13 + seed * 7) ^ (i >> 9));
  return bytes;
}

// Enciphers with nettle itself, so that the reader is not checked against
// its own writer.
Bytes EncipherByHand(const DesKey& key, Bytes data) {
  struct des_ctx context;
  des_set_key(&context, key.data());
  // Only whole 8-byte blocks are enciphered, in ECB mode and in place; a last partial block stays
  // as it is. Every image this test enciphers is a whole number of blocks.
  des_encrypt(&context, data.size() / 8 * 8, data.data(), data.data());
  return data;
}

// A program file: some bytes standing for the program, `package` and a
// trailer written field by field.
fs::path WritePackagedFile(const std::string& name, const Bytes& package, const DesKey& key, std::uint32_t length,
                           std::string_view version = "9.9") {
  // The file is laid out as 333 bytes of 0x7E for the program, then the package, then a 20-byte
  // trailer: an 8-byte version field padded with zeros, the 8-byte key, one byte the tests call
  // unused, and the length in 3 bytes, big-endian (0x9080 becomes 00 90 80).
  Bytes file(333, 0x7E);
  file.insert(file.end(), package.begin(), package.end());
  Bytes versionField(8, 0);
  std::copy(version.begin(), version.end(), versionField.begin());
  file.insert(file.end(), versionField.begin(), versionField.end());
  file.insert(file.end(), key.begin(), key.end());
  // This is a non-zero value where qupdate-pack writes 0 (see the expected trailer in
  // PacksARawImageBehindTheProgramsElfPart).
  file.push_back(0xA5);  // the unused byte
  file.push_back(static_cast<std::uint8_t>(length >> 16));
  file.push_back(static_cast<std::uint8_t>(length >> 8));
  file.push_back(static_cast<std::uint8_t>(length));
  const fs::path path = q4170test::SandboxFolder() / name;
  WriteFile(path, std::string(file.begin(), file.end()));
  return path;
}

// This key is also the first DES vector's key and the parity-adjusted third draw in
// GeneratedKeysSkipWeakOnesAndHaveOddParity.
const DesKey kKey = KeyFromHex("133457799BBCDFF1");

TEST(QupdateDes, PublishedVectorsBothWays) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      // The ECB example of FIPS 81: "Now is the time for all ".
      {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
       "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
      {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},  // a weak key
  };
  // Each vector is deciphered and then enciphered again, so both directions must match. The
  // 24-byte vector checks that ECB handles three blocks independently.
  for (const Vector& v : vectors) {
    Bytes data = FromHex(v.cipher);
    qupdate::DecipherEcb(KeyFromHex(v.key), data);
    EXPECT_EQ(data, FromHex(v.plain)) << v.key;
    qupdate::EncipherEcb(KeyFromHex(v.key), data);
    EXPECT_EQ(data, FromHex(v.cipher)) << v.key;
  }
}

TEST(QupdateDes, WeakAndSemiWeakKeysWhateverTheirParity) {
  // The last three keys differ from listed weak keys only in the low bit of each byte, which is
  // the parity bit: 00 versus 01 and FF versus FE. The check must therefore ignore parity.
  for (const char* weak : {"0101010101010101", "FEFEFEFEFEFEFEFE", "E0E0E0E0F1F1F1F1", "1F1F1F1F0E0E0E0E",
                           "01FE01FE01FE01FE", "FE01FE01FE01FE01", "1FE01FE00EF10EF1", "E0FEE0FEF1FEF1FE",
                           "0000000000000000", "FFFFFFFFFFFFFFFF", "00FF00FF00FF00FF"}) {
    EXPECT_TRUE(qupdate::IsWeakOrSemiWeakKey(KeyFromHex(weak))) << weak;
  }
  // 0101010101010102 differs from a weak key in bit 1 of its last byte, which is not a parity bit,
  // so it must count as strong.
  for (const char* strong : {"133457799BBCDFF1", "0123456789ABCDEF", "0101010101010102"}) {
    EXPECT_FALSE(qupdate::IsWeakOrSemiWeakKey(KeyFromHex(strong))) << strong;
  }
}

TEST(QupdateDes, GeneratedKeysSkipWeakOnesAndHaveOddParity) {
  const Bytes draws[] = {FromHex("0000000000000000"), FromHex("FE01FE01FE01FE01"), FromHex("123456789ABCDEF0")};
  int drawn = 0;
  // The source is called once per try and returns false on failure. The first draw is all zeros
  // and the second is FE01FE01FE01FE01, and both are in the weak list above, so three draws are
  // needed.
  const auto key = qupdate::GenerateKey([&](std::span<std::uint8_t> out) {
    std::copy(draws[drawn].begin(), draws[drawn].end(), out.begin());
    ++drawn;
    return true;
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(drawn, 3);
  // Each byte's low bit is set so the byte has an odd number of ones. For example, 0x12 has two
  // ones and becomes 0x13, while 0x34 already has three and stays 0x34; the whole draw becomes 13
  // 34 57 79 9B BC DF F1.
  EXPECT_EQ(*key, KeyFromHex("133457799BBCDFF1"));  // the third draw with odd parity
  // A draw that fails gives no key instead of a retry.
  EXPECT_FALSE(qupdate::GenerateKey([](std::span<std::uint8_t>) { return false; }));
  const auto system = qupdate::GenerateKey();
  ASSERT_TRUE(system);
  EXPECT_FALSE(qupdate::IsWeakOrSemiWeakKey(*system));
}

// A trailer length and the number of package bytes actually written can differ, so the test can
// also state lengths the file cannot hold. Exactly one of imageLength and failure is set in each
// case.
struct LengthCase {
  std::uint32_t trailerLength;
  std::size_t bytesInFile;  // behind the program, before the trailer
  std::optional<std::uint32_t> imageLength;
  std::optional<qupdate::PackageFailure> failure;
};

TEST(QupdatePackage, LengthsRoundToWholeUnitsFillWithErasedBytesOrAreRefused) {
  using qupdate::PackageFailure;
  // The cases show the rule. Accepted lengths are rounded up to a multiple of 0x80 (0x10281
  // becomes 0x10300, and 0x8001 becomes 0x8080). A length must be more than 0x8000 and at most
  // 0x80000. PackageTooLong is reported for 0xFFFFFF even though only 0x100 bytes follow, so that
  // check comes before the check on the file's size. In the last case, 333 + 0x10000 - 334 =
  // 0xFFFF bytes precede the trailer, one fewer than the length asks for.
  const LengthCase cases[] = {
      {0x10280, 0x10280, 0x10280, std::nullopt},
      {0x10281, 0x10281, 0x10300, std::nullopt},
      {0x8001, 0x8001, 0x8080, std::nullopt},
      {0x80000, 0x80000, 0x80000, std::nullopt},
      {0x7F00, 0x7F00, std::nullopt, PackageFailure::ImageTooSmall},
      {0x8000, 0x8000, std::nullopt, PackageFailure::ImageTooSmall},
      {0x080001, 0x080001, std::nullopt, PackageFailure::PackageTooLong},
      {0xFFFFFF, 0x100, std::nullopt, PackageFailure::PackageTooLong},
      {0x10000, 0x10000 - 334, std::nullopt, PackageFailure::FileTooShort},  // longer than the whole file
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.trailerLength);
    // The pattern is seeded with the length, so each case writes different bytes.
    const Bytes data = Pattern(c.bytesInFile, c.trailerLength);
    const fs::path path = WritePackagedFile("package.bin", data, kKey, c.trailerLength);
    const qupdate::PackageReadResult result = qupdate::ReadFirmwarePackage(path);
    EXPECT_EQ(result.failure, c.failure);
    ASSERT_EQ(result.firmware.has_value(), c.imageLength.has_value());
    if (!c.imageLength) continue;
    ASSERT_EQ(result.firmware->image.size(), *c.imageLength);
    // Enciphered again, the image is the package's bytes, then 0xFF up to the end.
    Bytes expected = data;
    expected.resize(*c.imageLength, 0xFF);
    EXPECT_TRUE(EncipherByHand(kKey, result.firmware->image) == expected);
  }
}

TEST(QupdatePackage, FilesWithoutARoomForTheTrailerOrNoFileAtAll) {
  EXPECT_EQ(qupdate::ReadFirmwarePackage(q4170test::SandboxFolder() / "missing").failure,
            qupdate::PackageFailure::FileUnopenable);
  EXPECT_EQ(qupdate::ReadFirmwarePackage(q4170test::SandboxFolder()).failure,  // a folder opens but does not read
            qupdate::PackageFailure::FileTooShort);
  // 19 bytes is one fewer than the 20-byte trailer, so the file cannot hold even the trailer.
  WriteFile(q4170test::SandboxFolder() / "tiny", std::string(19, '\0'));
  EXPECT_EQ(qupdate::ReadFirmwarePackage(q4170test::SandboxFolder() / "tiny").failure,
            qupdate::PackageFailure::FileTooShort);
}

// Unlike qupdate-pack, which refuses a weak --key, the reader deciphers with whatever key the
// trailer holds.
TEST(QupdatePackage, WeakOrSemiWeakTrailerKeysStillDecipher) {
  for (const char* weak : {"0101010101010101", "01FE01FE01FE01FE", "0000000000000000"}) {
    const DesKey key = KeyFromHex(weak);
    const Bytes plain = Pattern(0x9000, 3);
    const fs::path path = WritePackagedFile("weak.bin", EncipherByHand(key, plain), key, 0x9000);
    const auto result = qupdate::ReadFirmwarePackage(path);
    ASSERT_TRUE(result.firmware) << weak;
    EXPECT_TRUE(result.firmware->image == plain) << weak;
  }
}

TEST(QupdatePackage, VersionFromTheInformationBlockElseFromTheTrailer) {
  Bytes plain = Pattern(0x8080);
  // Four zero bytes at 0x8000 mark an information block. Its version is read from the bytes at
  // 0x8009 to 0x800B as decimal numbers, giving 2.10.255. The trailer's text "x" is then not used.
  std::fill(plain.begin() + 0x8000, plain.begin() + 0x8004, 0);
  plain[0x8009] = 2;
  plain[0x800A] = 10;
  plain[0x800B] = 255;
  // The lambda dereferences the result, so each load must succeed. 0x8080 is a whole unit, so no
  // 0xFF padding is added.
  auto load = [&](const Bytes& image, std::string_view version) {
    return *qupdate::ReadFirmwarePackage(
                WritePackagedFile("version.bin", EncipherByHand(kKey, image), kKey, 0x8080, version))
                .firmware;
  };
  EXPECT_EQ(qupdate::PackageVersionText(load(plain, "x")), u"2.10.255");

  // One non-zero byte in the marker is enough for the trailer's version field to be used instead.
  plain[0x8003] = 1;  // no information block
  EXPECT_EQ(qupdate::PackageVersionText(load(plain, "V1.2")), u"V1.2");
  EXPECT_EQ(qupdate::PackageVersionText(load(plain, "12345678")), u"12345678") << "8 characters need no NUL";
  EXPECT_EQ(qupdate::PackageVersionText(load(plain, "\xe7\x89\x88" "2")), u"版2") << "the sandbox's locale is UTF-8";
  // A byte that is not valid UTF-8 becomes U+FFFD in the text.
  EXPECT_EQ(qupdate::PackageVersionText(load(plain, "a\xff")), u"a\uFFFD");
}

TEST(QupdatePackage, HardwareCodeGoesBigEndianIntoAnInformationBlockOnly) {
  Bytes image(0x8080, 0xEE);
  // Without the four zero bytes at 0x8000, nothing is written and false is returned; the untouched
  // 0xEE at 0x8004 confirms this.
  EXPECT_FALSE(qupdate::StoreHardwareCode(image, 0x20420005));
  EXPECT_EQ(image[0x8004], 0xEE);
  std::fill(image.begin() + 0x8000, image.begin() + 0x8004, 0);
  EXPECT_TRUE(qupdate::StoreHardwareCode(image, 0x20420005));
  // 0x20420005 is stored most significant byte first in the 4 bytes from 0x8004.
  EXPECT_EQ(Bytes(image.begin() + 0x8004, image.begin() + 0x8008), (Bytes{0x20, 0x42, 0x00, 0x05}));
}

TEST(QupdatePackage, ImageLengthsThePackerRefuses) {
  using qupdate::ImageLengthProblem;
  // These are the same limits the reader applies. 0x7F81 rounds up to 0x8000 and is still too
  // small, while 0x8001 rounds up to 0x8080 and is accepted.
  EXPECT_EQ(qupdate::CheckImageLength(0x8000), ImageLengthProblem::TooSmall);
  EXPECT_EQ(qupdate::CheckImageLength(0x7F81), ImageLengthProblem::TooSmall);
  EXPECT_EQ(qupdate::CheckImageLength(0x8001), std::nullopt);
  EXPECT_EQ(qupdate::CheckImageLength(0x80000), std::nullopt);
  EXPECT_EQ(qupdate::CheckImageLength(0x80001), ImageLengthProblem::TooLong);
}

TEST(QupdatePackage, ElfImageSizeOfRealProgramsAndOfWhatIsNotOne) {
  const std::string program = ReadFile(QUPDATE_UNPACKAGED);
  const Bytes bytes(program.begin(), program.end());
  // Only the ELF part is measured, so bytes appended behind it, such as a package, do not change
  // the result.
  EXPECT_EQ(qupdate::ElfImageSize(bytes), bytes.size());
  Bytes packed = bytes;
  packed.resize(bytes.size() + 5000, 0x42);
  EXPECT_EQ(qupdate::ElfImageSize(packed), bytes.size());
  // A file cut inside the ELF part, 100 zero bytes and a script all give no size.
  EXPECT_EQ(qupdate::ElfImageSize(Bytes(bytes.begin(), bytes.begin() + 4096)), std::nullopt) << "cut short";
  EXPECT_EQ(qupdate::ElfImageSize(Bytes(100, 0)), std::nullopt);
  Bytes script(64, ' ');
  script[0] = '#';
  EXPECT_EQ(qupdate::ElfImageSize(script), std::nullopt);
}

// qupdate-pack as a user runs it.
class PackTool : public testing::Test {
 protected:
  // The folder is emptied first, so the check for leftover work files in
  // RefusesWhatQupdateWouldRefuseAndWritesNothing sees only what that test made.
  void SetUp() override {
    folder_ = q4170test::SandboxFolder() / "pack";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  std::string Run(const std::string& arguments, int* status) const {
    // Standard error is merged into the output, so messages can be searched in one string; the
    // returned status is the tool's exit code.
    const std::string command = std::string(QUPDATE_PACK) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    *status = WEXITSTATUS(::pclose(pipe));
    return output;
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(PackTool, PacksARawImageBehindTheProgramsElfPart) {
  Bytes image = Pattern(0x9050);
  // This builds an information block with version 3.0.0, which the tool reports instead of the
  // --version text.
  std::fill(image.begin() + 0x8000, image.begin() + 0x8004, 0);
  image[0x8009] = 3;
  image[0x800A] = image[0x800B] = 0;
  WriteFile(Path("fw.bin"), std::string(image.begin(), image.end()));
  int status = -1;
  // The packaged qupdate of the build: its own package is left behind.
  const std::string output = Run("--firmware " + Path("fw.bin") + " --version 3.0 --key 133457799bbcdff1 --program " +
                                     QUPDATE_PACKAGED + " --output " + Path("qupdate"),
                                 &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("information block's version 3.0.0"), std::string::npos) << output;

  const std::string program = ReadFile(QUPDATE_UNPACKAGED);
  const std::string packed = ReadFile(Path("qupdate"));
  // The output must begin with the unpackaged program and continue with the new package. Any
  // package already in QUPDATE_PACKAGED must not appear in it.
  ASSERT_GT(packed.size(), program.size());
  EXPECT_TRUE(packed.compare(0, program.size(), program) == 0);
  Bytes expected = image;
  // 0x9050 is rounded up to 0x9080 with plain 0xFF bytes, then enciphered. The trailer holds "3.0"
  // padded to 8 bytes, the key, a zero byte, and the length 00 90 80.
  expected.resize(0x9080, 0xFF);
  expected = EncipherByHand(kKey, expected);
  const Bytes trailer = {'3', '.', '0', 0, 0, 0, 0, 0, 0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1, 0, 0x00, 0x90, 0x80};
  expected.insert(expected.end(), trailer.begin(), trailer.end());
  EXPECT_TRUE(Bytes(packed.begin() + static_cast<std::ptrdiff_t>(program.size()), packed.end()) == expected);
  // The output file takes the permissions of the --program file.
  EXPECT_TRUE(fs::status(Path("qupdate")).permissions() == fs::status(QUPDATE_PACKAGED).permissions());

  const std::string shown = Run("--show " + Path("qupdate"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown,
            "version text        3.0\n"
            "package length      0x9080 (36992 bytes)\n"
            "image length        0x9080\n"
            "info block version  3.0.0\n");
}

TEST_F(PackTool, AnSFormatImageGivesTheSamePackageAsItsBinary) {
  const Bytes image = Pattern(0x8100, 5);
  WriteFile(Path("fw.bin"), std::string(image.begin(), image.end()));
  // 0x8100 is a multiple of 32, so each S2 record carries exactly 32 bytes at a 3-byte address,
  // and the last record ends at the image's end.
  std::string text = "S0030000FC\n";
  for (std::size_t i = 0; i < image.size(); i += 32) {
    text += q4170test::SRecord('2', static_cast<std::uint32_t>(i), {image.begin() + static_cast<std::ptrdiff_t>(i),
                                                                   image.begin() + static_cast<std::ptrdiff_t>(i + 32)}) +
            "\n";
  }
  WriteFile(Path("fw.mot"), text);
  int status = -1;
  for (const char* input : {"fw.bin", "fw.mot"}) {
    Run("--firmware " + Path(input) + " --version 1 --key 0E329232EA6D0D73 --program " + QUPDATE_UNPACKAGED +
            " --output " + Path(std::string(input) + ".out"),
        &status);
    EXPECT_EQ(status, 0) << input;
  }
  // The binary and the S-record input of the same bytes must give identical files.
  EXPECT_TRUE(ReadFile(Path("fw.bin.out")) == ReadFile(Path("fw.mot.out")));
  // Without a key each package gets a fresh one.
  Run("--firmware " + Path("fw.bin") + " --version 1 --program " + QUPDATE_UNPACKAGED + " --output " + Path("a"), &status);
  Run("--firmware " + Path("fw.bin") + " --version 1 --program " + QUPDATE_UNPACKAGED + " --output " + Path("b"), &status);
  const std::string a = ReadFile(Path("a")), b = ReadFile(Path("b"));
  ASSERT_EQ(a.size(), b.size());
  // The key is the 8 bytes that begin 12 bytes before the end: the length takes the last 3 bytes
  // and the unused byte the one before them.
  EXPECT_NE(a.substr(a.size() - 12, 8), b.substr(b.size() - 12, 8));
}

TEST_F(PackTool, RefusesWhatQupdateWouldRefuseAndWritesNothing) {
  // The binary sizes sit on both sides of the limits: 0x80001 is one byte over, and 0x7F81 rounds
  // up to 0x8000, which is too small.
  WriteFile(Path("big.bin"), std::string(0x80001, '\x11'));
  WriteFile(Path("small.bin"), std::string(0x7F81, '\x11'));
  WriteFile(Path("good.bin"), std::string(0x8001, '\x11'));
  WriteFile(Path("far.mot"), q4170test::SRecord('2', 0x80000, {1, 2, 3}) + "\n");
  WriteFile(Path("notelf"), "#!/bin/sh\n");
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  const std::string rest = " --program " + std::string(QUPDATE_UNPACKAGED) + " --output " + Path("out");
  // Status 1 is given for inputs the tool refuses and 2 for wrong use of options.
  const Case cases[] = {
      {"--firmware " + Path("big.bin") + " --version 1" + rest, 1, "larger than 0x80000"},
      {"--firmware " + Path("far.mot") + " --version 1" + rest, 1, "larger than 0x80000"},
      {"--firmware " + Path("small.bin") + " --version 1" + rest, 1, "must be larger than 0x8000"},
      {"--firmware " + Path("missing.bin") + " --version 1" + rest, 1, "cannot read the firmware image"},
      {"--firmware " + Path("good.bin") + " --version 123456789" + rest, 1, "at most 8"},
      {"--firmware " + Path("good.bin") + " --version 1 --key 0101010101010101" + rest, 1, "weak or semi-weak"},
      {"--firmware " + Path("good.bin") + " --version 1 --key 12345" + rest, 1, "16 hexadecimal digits"},
      {"--firmware " + Path("good.bin") + " --version 1 --program " + Path("notelf") + " --output " + Path("out"), 1,
       "not an ELF program file"},
      {"--firmware " + Path("good.bin") + " --version 1", 2, "are needed"},
      {"--show " + Path("good.bin") + " --version 1", 2, "takes no other option"},
      {"--show " + std::string(QUPDATE_UNPACKAGED), 1, "carries no"},
      {"--bogus", 2, "bogus"},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string output = Run(c.arguments, &status);
    EXPECT_EQ(status, c.status) << c.arguments << "\n" << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << "\n" << output;
    // A refused run must leave neither the output file nor any work file named with "out.".
    EXPECT_FALSE(fs::exists(Path("out"))) << c.arguments;
  }
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find("out."), std::string::npos) << "a work file was left behind";
  }
}

}  // namespace
