#include "image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "failure.h"
#include "qwrite/program_file.h"
#include "qwrite/srecord.h"

namespace kdrxtool {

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
    lastEnd_ = std::uint64_t{address} + data.size();
  }
  void PlaceAt(std::uint64_t address, std::span<const std::uint8_t> data) {
    for (std::uint8_t byte : data) {
      const std::uint64_t unitAddress = address & ~std::uint64_t{image_.unit - 1};
      auto [it, added] = image_.units.try_emplace(unitAddress);
      if (added) it->second.assign(image_.unit, 0xFF);
      it->second[address - unitAddress] = byte;
      ++address;
    }
  }
  std::uint64_t lastEnd_ = 0;

 private:
  UnitImage& image_;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
unsigned HexByte(const std::string& s, std::size_t at) { return std::stoul(s.substr(at, 2), nullptr, 16); }

std::string Trim(const std::string& line) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

void LoadSFormat(const std::filesystem::path& path, UnitImage& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  // The loader's parser takes addresses below its bound, a 32-bit number, so
  // a record reaching the very last byte of the address space (where code
  // flash ends) loses that byte there; it is placed here instead.
  qwrite::SRecordParser parser({.verifyChecksums = true, .bound = 0xFFFFFFFF});
  UnitSink sink(image);
  std::string raw;
  std::size_t lineNumber = 0;
  const std::string where = path.string() + ":";
  while (std::getline(in, raw)) {
    ++lineNumber;
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    // The parser skips what is not a record; a flash writer must not.
    const bool shaped = line.size() >= 4 && line.size() % 2 == 0 && line[0] == 'S' && line[1] >= '0' &&
                        line[1] <= '9' && std::all_of(line.begin() + 2, line.end(), IsHex) &&
                        2 * HexByte(line, 2) + 4 == line.size();
    if (!shaped) throw Failure(where + std::to_string(lineNumber) + ": not an S-record line");
    const std::size_t addressBytes = line[1] == '1' ? 2 : line[1] == '2' ? 3 : line[1] == '3' ? 4 : 0;
    if (addressBytes && HexByte(line, 2) < addressBytes + 1)
      throw Failure(where + std::to_string(lineNumber) + ": S-record too short for its address");
    sink.lastEnd_ = 0;
    const int result = parser.AddLine(line, sink);
    if (addressBytes == 0) continue;
    const std::size_t dataCount = HexByte(line, 2) - addressBytes - 1;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < addressBytes; ++i) address = address << 8 | HexByte(line, 4 + 2 * i);
    const bool reachesTop = dataCount > 0 && address + dataCount == 0x100000000ull;
    if (result == qwrite::kConvertChecksumMismatch)
      throw Failure(where + std::to_string(lineNumber) + ": S-record checksum does not match");
    if (result != qwrite::kConvertOk && !(result == qwrite::kConvertAddressBeyondBound && reachesTop))
      throw Failure(where + std::to_string(lineNumber) + ": S-record not accepted");
    if (reachesTop) {
      const std::uint8_t last = static_cast<std::uint8_t>(HexByte(line, 4 + 2 * addressBytes + 2 * (dataCount - 1)));
      sink.PlaceAt(0xFFFFFFFFull, {&last, 1});
    }
  }
  if (in.bad()) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  if (image.units.empty()) throw Failure(path.string() + " holds no data records");
}

void LoadBinary(const std::filesystem::path& path, std::uint32_t address, UnitImage& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  if (bytes.empty()) throw Failure(path.string() + " is empty");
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
  if (!std::filesystem::is_regular_file(path, error)) {
    const bool exists = std::filesystem::exists(path, error);
    throw Failure("cannot read " + path.string() + ": " + (exists ? "not a regular file" : "no such file"));
  }
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const qwrite::ProgramFileKind kind = qwrite::ClassifyProgramFile(path, extension);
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
