// Writes the sample firmware image that the build packs into qupdate, so
// that a fresh clone can run a whole update against a simulated board. It
// is not firmware for a real board: a recognisable 64 KiB pattern laid out
// as a board's flash from address 0, with a firmware information block at
// 0x8000 (marker 0, hardware code left for the updater, version 1.0.0).
//   qupdate-sample-firmware OUTPUT [MAJOR.MINOR.PATCH]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kLength = 0x10000;
constexpr std::uint32_t kInfoBlock = 0x8000;
constexpr char kBanner[] = "Brindlemar Q4170 sample firmware";

}  // namespace

int main(int argc, char** argv) {
  unsigned version[3] = {1, 0, 0};
  if (argc < 2 || argc > 3 ||
      (argc == 3 && (std::sscanf(argv[2], "%u.%u.%u", &version[0], &version[1], &version[2]) != 3 ||
                     version[0] > 255 || version[1] > 255 || version[2] > 255))) {
    std::fprintf(stderr, "usage: %s OUTPUT [MAJOR.MINOR.PATCH]  (each number 0-255)\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> image(kLength, 0xFF);
  for (std::uint32_t address = 0; address < kLength; ++address) {
    // 0x1000-0x7FFF is never written to a board: leave it erased.
    if (address >= 0x1000 && address < kInfoBlock) continue;
    image[address] = static_cast<std::uint8_t>((address >> 8) ^ (address * 31));
  }
  std::memcpy(image.data() + 0x100, kBanner, sizeof kBanner);
  std::memcpy(image.data() + kInfoBlock + 0x100, kBanner, sizeof kBanner);
  std::uint8_t* info = image.data() + kInfoBlock;
  std::memset(info, 0, 32);
  for (int i = 0; i < 3; ++i) info[9 + i] = static_cast<std::uint8_t>(version[i]);

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
