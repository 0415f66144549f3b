/*
 * Turns a program file into a UnitImage. LoadImage checks that the path is a regular file, lets
 * the qwrite library classify it, and hands it to LoadSFormat or LoadBinary. Both loaders place
 * their bytes through UnitSink, which cuts each span at unit boundaries and creates each unit it
 * touches filled with 0xFF, so a later byte at the same address overwrites an earlier one. Runs
 * then joins units that follow one another into transfer blocks. image.unit must be set before
 * loading, since UnitSink reads it for every byte it places.
 */
#include "image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "failure.h"
#include "qwrite/program_file.h"
#include "qwrite/srecord.h"

namespace kdrxtool {

// Units come in ascending order from the map, and a run opens whenever a unit does not start where
// the last one ended. With unit 256 and units at 0x100, 0x200 and 0x400, this gives 0x100 with 512
// bytes and 0x400 with 256. next is 64-bit so the end of the top unit, 2^32, does not wrap.
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> UnitImage::Runs() const {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs;
  std::uint64_t next = 0;
  for (const auto& [address, bytes] : units) {
    if (runs.empty() || address != next) runs.emplace_back(static_cast<std::uint32_t>(address), std::vector<std::uint8_t>{});
    runs.back().second.insert(runs.back().second.end(), bytes.begin(), bytes.end());
    next = address + unit;
  }
  return runs;
}

namespace {

class UnitSink : public qwrite::ImageSink {
 public:
  explicit UnitSink(UnitImage& image) : image_(image) {}
  void Place(std::uint32_t address, std::span<const std::uint8_t> data) override {
    PlaceAt(address, data);
  }
  // The mask aligns only when unit is a power of two. With unit 256, 0x20 bytes at 0x1F0 go as
  // 0x10 bytes at offset 0xF0 of unit 0x100, then 0x10 bytes at offset 0 of unit 0x200.
  void PlaceAt(std::uint64_t address, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      const std::uint64_t unitAddress = address & ~std::uint64_t{image_.unit - 1};
      const std::size_t offset = address - unitAddress;
      const std::size_t n = std::min<std::size_t>(image_.unit - offset, data.size());
      auto [it, added] = image_.units.try_emplace(unitAddress);
      if (added) it->second.assign(image_.unit, 0xFF);
      std::copy_n(data.begin(), n, it->second.begin() + static_cast<std::ptrdiff_t>(offset));
      address += n;
      data = data.subspan(n);
    }
  }
 private:
  UnitImage& image_;
};

constexpr auto kHexDigits = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("0123456789ABCDEFabcdef")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
bool IsHex(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }
// Valid only for a checked digit: OR-ing with 0x20 lowercases A-F, so 'B' and 'b' both give 11.
unsigned HexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
// Two hexadecimal digits the caller has checked.
unsigned HexByte(std::string_view s, std::size_t at) { return HexDigit(s[at]) << 4 | HexDigit(s[at + 1]); }

std::string_view Trim(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

std::vector<char> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  return bytes;
}

void LoadSFormat(const std::filesystem::path& path, UnitImage& image) {
  const std::vector<char> text = ReadWhole(path);
  // The loader's parser takes addresses below its bound, a 32-bit number, so
  // a record reaching the very last byte of the address space (where code
  // flash ends) loses that byte there; it is placed here instead.
  qwrite::SRecordParser parser({.verifyChecksums = true, .bound = 0xFFFFFFFF});
  UnitSink sink(image);
  std::size_t lineNumber = 0;
  const std::string where = path.string() + ":";
  // A last line without a newline ends the loop because at then passes the text's size. Blank
  // lines still count toward the line numbers in messages.
  for (std::size_t at = 0; at < text.size();) {
    const char* begin = text.data() + at;
    const void* feed = std::memchr(begin, '\n', text.size() - at);
    const std::size_t length = feed ? static_cast<const char*>(feed) - begin : text.size() - at;
    at += length + 1;
    ++lineNumber;
    const std::string_view line = Trim({begin, length});
    if (line.empty()) continue;
    // The parser skips what is not a record; a flash writer must not.
    const bool shaped = line.size() >= 4 && line.size() % 2 == 0 && line[0] == 'S' && line[1] >= '0' &&
                        line[1] <= '9' && std::all_of(line.begin() + 2, line.end(), IsHex) &&
                        2 * HexByte(line, 2) + 4 == line.size();
    // The count in digits 2-3 must fit the length. S1130000 plus 34 more digits has count 0x13,
    // which is 19 bytes (2 address, 16 data, 1 checksum), and 2 × 19 + 4 = 42 characters.
    if (!shaped) throw Failure(where + std::to_string(lineNumber) + ": not an S-record line");
    // Only S1, S2 and S3 get a 2-, 3- or 4-byte address here; other types still go to the parser
    // but skip the checks below. A count must cover at least the address and the checksum.
    const std::size_t addressBytes = line[1] == '1' ? 2 : line[1] == '2' ? 3 : line[1] == '3' ? 4 : 0;
    if (addressBytes && HexByte(line, 2) < addressBytes + 1)
      throw Failure(where + std::to_string(lineNumber) + ": S-record too short for its address");
    const int result = parser.AddLine(line, sink);
    if (addressBytes == 0) continue;
    const std::size_t dataCount = HexByte(line, 2) - addressBytes - 1;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < addressBytes; ++i) address = address << 8 | HexByte(line, 4 + 2 * i);
    // An S3 record at 0xFFFFFFF0 with 16 data bytes ends at 0x100000000 and reaches the top; with
    // 15 bytes it stops one short.
    const bool reachesTop = dataCount > 0 && address + dataCount == 0x100000000ull;
    if (result == qwrite::kConvertChecksumMismatch)
      throw Failure(where + std::to_string(lineNumber) + ": S-record checksum does not match");
    // Going beyond the bound is forgiven only for a record that reaches the top.
    if (result != qwrite::kConvertOk && !(result == qwrite::kConvertAddressBeyondBound && reachesTop))
      throw Failure(where + std::to_string(lineNumber) + ": S-record not accepted");
    if (reachesTop) {
      // The last data byte comes after 4 header digits, 2 per address byte and 2 per earlier data
      // byte, just before the checksum.
      const std::uint8_t last = static_cast<std::uint8_t>(HexByte(line, 4 + 2 * addressBytes + 2 * (dataCount - 1)));
      sink.PlaceAt(0xFFFFFFFFull, {&last, 1});
    }
  }
  if (image.units.empty()) throw Failure(path.string() + " holds no data records");
}

void LoadBinary(const std::filesystem::path& path, std::uint32_t address, UnitImage& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  if (bytes.empty()) throw Failure(path.string() + " is empty");
  // The sum is 64-bit so it cannot wrap. At 0xFFFFFF00, a 256-byte file ends exactly at 2^32 and
  // is taken, while 257 bytes are refused.
  if (std::uint64_t{address} + bytes.size() > 0x100000000ull)
    throw Failure(path.string() + " does not fit below 4 GiB at that address");
  UnitSink(image).PlaceAt(address, bytes);
}

}  // namespace

UnitImage LoadImage(const std::filesystem::path& path, std::optional<std::uint32_t> binaryAddress,
                    std::uint32_t unit) {
  UnitImage image;
  image.unit = unit;
  std::error_code error;
  // The error_code overloads report a missing path or a directory without throwing.
  if (!std::filesystem::is_regular_file(path, error)) {
    const bool exists = std::filesystem::exists(path, error);
    throw Failure("cannot read " + path.string() + ": " + (exists ? "not a regular file" : "no such file"));
  }
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const qwrite::ProgramFileKind kind = qwrite::ClassifyProgramFile(path, extension);
  // The file's kind decides the loader, and --address given for the wrong kind is a usage error
  // either way.
  switch (kind) {
    case qwrite::ProgramFileKind::Unreadable:
      throw Failure("cannot read " + path.string() + " (unreadable or empty)");
    case qwrite::ProgramFileKind::SFormat:
      if (binaryAddress)
        throw UsageError(path.string() + " is an S-format file, which carries its own addresses: leave out --address");
      LoadSFormat(path, image);
      break;
    case qwrite::ProgramFileKind::Binary:
      if (!binaryAddress)
        throw UsageError(path.string() +
                         " is not an S-format file: give the address of a binary image with --address");
      LoadBinary(path, *binaryAddress, image);
      break;
  }
  return image;
}

}  // namespace kdrxtool
