// S-record text, line by line, into an image in memory: the parser the
// loader's file conversion is built on. The first byte picks the checksum
// check and one of three bounds; the image never grows past the bound.
// fuzz-link: qwrite_loader
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qwrite/srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint32_t kBounds[] = {0x80000, 0x100, 0x1000000};
  qwrite::SRecordOptions options;
  options.verifyChecksums = (data[0] & 1) != 0;
  options.bound = kBounds[(data[0] >> 1) % 3];
  qwrite::SRecordParser parser(options);
  qwrite::MemoryImage image(0xFF);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (parser.AddLine(text.substr(0, end), image) != qwrite::kConvertOk) break;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (image.bytes().size() > options.bound || parser.lowestAddress() > options.bound) std::abort();
  return 0;
}
