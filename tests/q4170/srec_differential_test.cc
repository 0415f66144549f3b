// ConvertSRecordFile against the established converters: random valid
// S-record files (S1, S2, S3, sparse and overlapping, CR LF and LF) must give
// the same byte at every address that a record defines. objcopy's image
// starts at the lowest address; srec_cat's at address 0; both fill gaps
// with zeros, so only defined bytes are compared, and our gaps are checked
// to hold the fill byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "qwrite/program_file.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using q4170test::ReadFile;
using q4170test::SRecord;
using q4170test::WriteFile;

// When records overlap, later ones overwrite earlier ones, so `defined` holds the byte that every
// converter is expected to keep.
struct RandomFile {
  std::string text;
  std::map<std::uint32_t, std::uint8_t> defined;  // the last value written at each address
};

RandomFile MakeRandomFile(std::mt19937& random) {
  auto pick = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  RandomFile file;
  // About a third of the files use CR LF throughout, and about a quarter choose the line end anew
  // for each record.
  const bool crlf = pick(0, 2) == 0;
  const bool mixedEnds = pick(0, 3) == 0;
  auto end = [&] { return (mixedEnds ? pick(0, 1) == 0 : crlf) ? "\r\n" : "\n"; };
  file.text = SRecord('0', 0, {'t', 'e', 's', 't'}) + end();
  const int records = static_cast<int>(pick(1, 120));
  std::uint32_t cursor = pick(0, 0x8000);
  for (int r = 0; r < records; ++r) {
    const char type = static_cast<char>('1' + pick(0, 2));
    // S1 addresses are limited to 16 bits. S2 and S3 records stay below 0x100000, so the images
    // remain small.
    const std::uint32_t limit = type == '1' ? 0xFFFF : 0xFFFFF;  // keep the images small
    std::uint32_t address;
    switch (pick(0, 5)) {
      case 0: address = pick(0, limit); break;                                 // anywhere: sparse
      case 1: address = cursor > 40 ? cursor - pick(1, 40) : cursor; break;    // overlap the last record
      default: address = cursor; break;                                        // consecutive
    }
    // A record's count byte, at most 255, covers the address, the data and the checksum. That
    // leaves 255 - 2 - 1 = 252 data bytes for S1, 251 for S2 and 250 for S3.
    const std::uint32_t maxData = type == '1' ? 252 : type == '2' ? 251 : 250;
    // Most records carry at most 40 bytes, and about a quarter may use the full maximum. The
    // length is clipped so the record ends at `limit` or before it.
    const std::uint32_t length = std::min<std::uint32_t>(pick(1, pick(0, 3) == 0 ? maxData : 40), limit + 1 - address);
    // After an S2 or S3 record, the cursor may be above an S1 record's 0xFFFF. In that case the
    // subtraction above wraps around, and this check discards the record.
    if (address > limit || length == 0) continue;
    std::vector<std::uint8_t> data(length);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(pick(0, 255));
    file.text += SRecord(type, address, data) + end();
    for (std::uint32_t i = 0; i < length; ++i) file.defined[address + i] = data[i];
    cursor = address + length;
  }
  file.text += SRecord('9', 0, {}) + end();
  return file;
}

bool RunCommand(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

TEST(SRecordDifferential, SameBytesAsObjcopyAndSrecCat) {
  const bool haveObjcopy = RunCommand("command -v objcopy >/dev/null");
  const bool haveSrecCat = RunCommand("command -v srec_cat >/dev/null");
  if (!haveObjcopy && !haveSrecCat) GTEST_SKIP() << "neither objcopy nor srec_cat is installed";
  const fs::path folder = q4170test::SandboxFolder() / "differential";
  fs::create_directories(folder);
  const std::string source = (folder / "random.s").string();

  // A fixed seed makes every round reproducible.
  std::mt19937 random(20240613);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RandomFile file = MakeRandomFile(random);
    // If every record was discarded, nothing is defined and there is nothing to compare.
    if (file.defined.empty()) continue;
    WriteFile(source, file.text);

    std::uint32_t lowest = 0;
    ASSERT_EQ(qwrite::ConvertSRecordFile(source, folder / "ours.bin", 0xFF, true, qwrite::kAtfImageBound, &lowest),
              qwrite::kConvertOk);
    const std::string ours = ReadFile(folder / "ours.bin");
    const std::uint32_t first = file.defined.begin()->first;
    const std::uint32_t last = file.defined.rbegin()->first;
    ASSERT_EQ(lowest, first);
    // Our image starts at address 0 and ends at the highest defined address. Each gap must hold
    // the 0xFF fill byte passed in.
    ASSERT_EQ(ours.size(), last + 1u);
    for (std::uint32_t a = 0; a < ours.size(); ++a) {
      auto it = file.defined.find(a);
      ASSERT_EQ(static_cast<std::uint8_t>(ours[a]), it == file.defined.end() ? 0xFF : it->second) << "address " << a;
    }

    if (haveObjcopy) {
      ASSERT_TRUE(RunCommand("objcopy -I srec -O binary " + source + " " + (folder / "objcopy.bin").string()));
      const std::string theirs = ReadFile(folder / "objcopy.bin");
      // objcopy's image starts at the lowest defined address, so its offsets are shifted by
      // `first`.
      ASSERT_EQ(theirs.size(), last + 1u - first);
      for (const auto& [address, value] : file.defined) {
        ASSERT_EQ(ours[address], theirs[address - first]) << "objcopy differs at " << address;
      }
    }
    if (haveSrecCat) {
      // -multiple lets srec_cat accept addresses defined more than once, which overlapping records
      // produce.
      ASSERT_TRUE(RunCommand("srec_cat " + source + " -multiple -o " + (folder / "srec_cat.bin").string() + " -binary"));
      const std::string theirs = ReadFile(folder / "srec_cat.bin");
      ASSERT_EQ(theirs.size(), last + 1u);
      for (const auto& [address, value] : file.defined) {
        ASSERT_EQ(ours[address], theirs[address]) << "srec_cat differs at " << address;
      }
    }
  }
}

}  // namespace
