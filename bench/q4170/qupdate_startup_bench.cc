// The start-up work of qupdate with the largest package (512 KiB): open the
// program file, read the trailer and the package, fill, decipher; next to
// nettle deciphering the same 512 KiB already in memory, rounds interleaved.
// The package sits behind a copy of this program, as it sits behind qupdate.
// A second series first asks the kernel to drop the file's cached pages
// (posix_fadvise DONTNEED), as on a first start after boot.
//
//   build/default/bench/q4170/qupdate-startup-bench [rounds]
//
// Prints the median and best time of each, and the median of the per-round
// ratios (start-up / raw decipher). Target: at most 2.
#include <fcntl.h>
#include <nettle/des.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware_package.h"
#include "package_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPackageBytes = qupdate::kMaxPackageLength;

double Microseconds(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void DropCachedPages(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct Series {
  std::vector<double> startup, raw, ratio;
  void Print(const char* name) const {
    std::printf("%-22s start-up median %8.0f us (best %8.0f)   raw decipher median %8.0f us (best %8.0f)   "
                "ratio median %.3f\n",
                name, Median(startup), *std::min_element(startup.begin(), startup.end()), Median(raw),
                *std::min_element(raw.begin(), raw.end()), Median(ratio));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  std::vector<std::uint8_t> image(kPackageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
  const qupdate::DesKey key = *qupdate::GenerateKey();

  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path file =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("qupdate-startup-bench-" + std::to_string(::getpid()));
  {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string program{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
    const std::vector<std::uint8_t> package = qupdate::BuildPackage(image, "bench", key);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(program.data(), static_cast<std::streamsize>(program.size()));
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  }
  std::vector<std::uint8_t> enciphered = image;
  qupdate::EncipherEcb(key, enciphered);
  std::printf("package %zu bytes behind a %ju-byte program, %d rounds\n", kPackageBytes,
              static_cast<std::uintmax_t>(std::filesystem::file_size(file) - kPackageBytes - qupdate::kTrailerSize),
              rounds);

  Series warm, cold;
  std::vector<std::uint8_t> buffer(kPackageBytes);
  for (int round = 0; round < rounds + 1; ++round) {
    for (Series* series : {&warm, &cold}) {
      if (series == &cold) DropCachedPages(file);
      auto start = Clock::now();
      const qupdate::PackageReadResult loaded = qupdate::ReadFirmwarePackage(file);
      const double startup = Microseconds(Clock::now() - start);
      if (!loaded.firmware || loaded.firmware->image != image) {
        std::fprintf(stderr, "the package did not load back\n");
        std::filesystem::remove(file);
        return 1;
      }
      buffer = enciphered;
      start = Clock::now();
      struct des_ctx context;
      des_set_key(&context, key.data());
      des_decrypt(&context, buffer.size(), buffer.data(), buffer.data());
      const double raw = Microseconds(Clock::now() - start);
      if (round == 0) continue;  // warming up
      series->startup.push_back(startup);
      series->raw.push_back(raw);
      series->ratio.push_back(startup / raw);
    }
  }
  std::filesystem::remove(file);
  warm.Print("page cache");
  cold.Print("after dropping pages");
  const double ratio = Median(warm.ratio);
  std::printf("target: start-up at most 2x the raw decipher: %s (%.3f)\n", ratio <= 2.0 ? "met" : "MISSED", ratio);
  return ratio <= 2.0 ? 0 : 1;
}
