// Writes a benchmark S-record file: an S0 header, data records of one type
// covering SIZE bytes from address 0 with pseudo-random data, and the
// matching end record.
//   q4170-srec-generate TYPE(1|2|3) SIZE BYTES_PER_RECORD OUTPUT [--crlf]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>

namespace {

// Writes the low byte of value as two uppercase hex digits, high nibble first.
void AppendHexByte(std::string& line, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  line.push_back(kDigits[(value >> 4) & 0xF]);
  line.push_back(kDigits[value & 0xF]);
}

// Builds one S-record line: the count byte, the address big-endian, the data, then the checksum.
// For the S0 header of five bytes with a two-byte address, the count is 2 + 5 + 1 = 8.
std::string Record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data, int count,
                   const char* lineEnd) {
  std::string line = {'S', type};
  const unsigned byteCount = static_cast<unsigned>(addressBytes + count + 1);
  unsigned sum = byteCount;
  AppendHexByte(line, byteCount);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    sum += byte;
    AppendHexByte(line, byte);
  }
  for (int i = 0; i < count; ++i) {
    sum += data[i];
    AppendHexByte(line, data[i]);
  }
  // The checksum is the ones' complement of the low byte of the sum of the count, address and data
  // bytes.
  AppendHexByte(line, ~sum & 0xFF);
  return line + lineEnd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argv[1][0] < '1' || argv[1][0] > '3' || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: q4170-srec-generate TYPE(1|2|3) SIZE BYTES_PER_RECORD OUTPUT [--crlf]\n");
    return 2;
  }
  const char type = argv[1][0];
  // Types 1, 2 and 3 carry 2, 3 and 4 address bytes.
  const int addressBytes = type - '0' + 1;
  const auto size = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  const int perRecord = std::atoi(argv[3]);
  const char* lineEnd = argc > 5 && std::strcmp(argv[5], "--crlf") == 0 ? "\r\n" : "\n";
  // Keeps the count byte (address, data and checksum) at most 255, so an S3 record holds at most
  // 250 data bytes.
  if (perRecord < 1 || perRecord > 255 - addressBytes - 1) {
    std::fprintf(stderr, "q4170-srec-generate: bytes per record out of range\n");
    return 2;
  }
  FILE* out = std::fopen(argv[4], "wb");
  if (!out) {
    std::perror(argv[4]);
    return 1;
  }
  // A fixed seed gives the same data on every run.
  std::mt19937 random(4170);
  std::uint8_t data[255];
  const std::uint8_t header[] = {'b', 'e', 'n', 'c', 'h'};
  std::fputs(Record('0', 0, 2, header, sizeof header, lineEnd).c_str(), out);
  for (std::uint32_t address = 0; address < size; address += static_cast<std::uint32_t>(perRecord)) {
    // The last record is cut short: SIZE 1000 at 64 per record ends with 40 bytes at address 960.
    const int count = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(perRecord), size - address));
    for (int i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(random());
    std::fputs(Record(type, address, addressBytes, data, count, lineEnd).c_str(), out);
  }
  const char endType = static_cast<char>('9' - (type - '1'));  // S9, S8, S7
  // The end record has address 0 and no data.
  std::fputs(Record(endType, 0, addressBytes, nullptr, 0, lineEnd).c_str(), out);
  // fclose also reports a failed buffered write, which gives a nonzero exit.
  return std::fclose(out) == 0 ? 0 : 1;
}
