/*
 * Loads the firmware package from the tail of the program file. ReadFirmwarePackage opens the file
 * and decodes the 20-byte trailer from its last bytes. It then checks packageLength against the
 * limit and the file size and allocates a 0xFF-filled image rounded up to 128 bytes. It reads the
 * enciphered data into the front of that image and deciphers the whole image in place. The trailer
 * codec, rounding and DES helpers also serve the packing tool. The information-block helpers read
 * the version and write the hardware code of an already deciphered image.
 */
#include "firmware_package.h"

#include <fcntl.h>
#include <nettle/des.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "base/file_descriptor.h"
#include "base/text.h"

namespace qupdate {
namespace {

// Owns the program file's descriptor.
class ReadOnlyFile {
 public:
  // A failed open leaves an invalid descriptor, so callers test isOpen before any other call.
  explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isOpen() const { return fd_.valid(); }
  std::optional<std::uint64_t> Size() const {
    struct stat status {};
    // The size comes from the open descriptor, so it describes the same file that is then read.
    if (::fstat(fd_.get(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
  }
  // True when all of `out` was read from `offset`.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      // pread reads at an absolute offset and moves no file position, so no seek is needed; after
      // a short read the next call continues at offset + done.
      const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      // A read interrupted by a signal is simply retried.
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 means end of file before `out` was filled, which counts as failure just like
      // an error.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  base::FileDescriptor fd_;
};

PackageReadResult Failed(PackageFailure failure) { return {std::nullopt, failure}; }

struct des_ctx Schedule(const DesKey& key) {
  struct des_ctx context;
  // The result only tells whether the key is weak; the schedule is made
  // either way, and a package under a weak key must still load.
  (void)des_set_key(&context, key.data());
  return context;
}

}  // namespace

PackageTrailer DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
  PackageTrailer trailer;
  std::copy_n(bytes.begin(), kVersionTextSize, trailer.versionText.begin());
  std::copy_n(bytes.begin() + 8, trailer.key.size(), trailer.key.begin());
  trailer.unused = bytes[16];
  // Byte 16 is copied unread. The length is big-endian over bytes 17 to 19, so 0x01 0x23 0x45
  // gives 0x012345.
  trailer.packageLength = static_cast<std::uint32_t>(bytes[17]) << 16 | static_cast<std::uint32_t>(bytes[18]) << 8 |
                          bytes[19];
  return trailer;
}

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(const PackageTrailer& trailer) {
  std::array<std::uint8_t, kTrailerSize> bytes{};
  std::copy(trailer.versionText.begin(), trailer.versionText.end(), bytes.begin());
  std::copy(trailer.key.begin(), trailer.key.end(), bytes.begin() + 8);
  bytes[16] = trailer.unused;
  // Only the low 24 bits are stored; higher bits are dropped.
  bytes[17] = static_cast<std::uint8_t>(trailer.packageLength >> 16);
  bytes[18] = static_cast<std::uint8_t>(trailer.packageLength >> 8);
  bytes[19] = static_cast<std::uint8_t>(trailer.packageLength);
  return bytes;
}

std::string TrailerVersionBytes(const PackageTrailer& trailer) {
  // When none of the 8 bytes is NUL, all 8 are taken.
  const auto end = std::find(trailer.versionText.begin(), trailer.versionText.end(), 0);
  return {trailer.versionText.begin(), end};
}

std::uint32_t ImageLengthFor(std::uint32_t packageLength) {
  // Rounds up to 128: 0x8001 gives 0x8080, and 0x8080 stays 0x8080.
  return (packageLength + kImageUnit - 1) / kImageUnit * kImageUnit;
}

void DecipherEcb(const DesKey& key, std::span<std::uint8_t> data) {
  const struct des_ctx context = Schedule(key);
  // The length is cut to whole 8-byte blocks, so any trailing partial block stays as it was. Input
  // and output share the buffer.
  des_decrypt(&context, data.size() / kDesBlockSize * kDesBlockSize, data.data(), data.data());
}

void EncipherEcb(const DesKey& key, std::span<std::uint8_t> data) {
  const struct des_ctx context = Schedule(key);
  des_encrypt(&context, data.size() / kDesBlockSize * kDesBlockSize, data.data(), data.data());
}

PackageReadResult ReadFirmwarePackage(const std::filesystem::path& programFile) {
  const ReadOnlyFile file(programFile);
  if (!file.isOpen()) return Failed(PackageFailure::FileUnopenable);
  const std::optional<std::uint64_t> size = file.Size();
  std::array<std::uint8_t, kTrailerSize> trailerBytes{};
  // A missing size, a file under 20 bytes and a failed read of the last 20 bytes are all reported
  // as FileTooShort.
  if (!size || *size < kTrailerSize || !file.ReadAt(*size - kTrailerSize, trailerBytes)) {
    return Failed(PackageFailure::FileTooShort);
  }
  LoadedFirmware firmware;
  firmware.trailer = DecodeTrailer(trailerBytes);
  const std::uint32_t packageLength = firmware.trailer.packageLength;
  // Checked before the size test and the allocation, so a trailer giving up to 0xFFFFFF bytes
  // never reaches either.
  if (packageLength > kMaxPackageLength) return Failed(PackageFailure::PackageTooLong);
  // Widened to 64 bits so the sum cannot wrap. A packageLength of 0x40000 needs a file of at least
  // 0x40014 bytes.
  if (*size < std::uint64_t{packageLength} + kTrailerSize) return Failed(PackageFailure::FileTooShort);
  const std::uint32_t imageLength = ImageLengthFor(packageLength);
  // A packageLength of 0x7F81 rounds to 0x8000 and is refused, because the information block
  // starting at 0x8000 would lie outside the image.
  if (imageLength <= kFirmwareInfoOffset) return Failed(PackageFailure::ImageTooSmall);
  try {
    // The 0xFF fill becomes the padding behind the package data before deciphering.
    firmware.image.assign(imageLength, 0xFF);
  } catch (const std::bad_alloc&) {
    return Failed(PackageFailure::OutOfMemory);
  }
  // Cannot underflow: the check above guarantees size ≥ packageLength + 20.
  const std::uint64_t packageStart = *size - kTrailerSize - packageLength;
  if (!file.ReadAt(packageStart, std::span(firmware.image).first(packageLength))) {
    return Failed(PackageFailure::FileTooShort);
  }
  // The whole rounded image is deciphered, padding included; its length is a multiple of 128 and
  // therefore of 8.
  DecipherEcb(firmware.trailer.key, firmware.image);
  return {std::move(firmware), std::nullopt};
}

std::optional<std::array<std::uint8_t, 3>> InfoBlockVersion(std::span<const std::uint8_t> image) {
  // The block needs 12 bytes from 0x8000: the marker at 0–3, the hardware code at 4–7, byte 8 (not
  // read) and the version at 9–11.
  if (image.size() < kFirmwareInfoOffset + 12) return std::nullopt;
  const std::uint8_t* block = image.data() + kFirmwareInfoOffset;
  if (block[0] != 0 || block[1] != 0 || block[2] != 0 || block[3] != 0) return std::nullopt;
  return std::array<std::uint8_t, 3>{block[9], block[10], block[11]};
}

std::string FormatVersion(const std::array<std::uint8_t, 3>& version) {
  char text[16];
  // Each byte is promoted to int, so %d matches. The longest text, "255.255.255", is 11 characters
  // and fits in 16 with its NUL.
  std::snprintf(text, sizeof text, "%d.%d.%d", version[0], version[1], version[2]);
  return text;
}

std::u16string PackageVersionText(const LoadedFirmware& firmware) {
  // An information-block version takes precedence over the trailer's text.
  if (auto version = InfoBlockVersion(firmware.image)) return base::Utf8ToUtf16(FormatVersion(*version));
  const std::string bytes = TrailerVersionBytes(firmware.trailer);
  if (auto text = base::LocalToUtf16(bytes)) return *text;
  std::u16string text;
  // Reached when the locale conversion fails: ASCII bytes are kept as they are, and every other
  // byte becomes one U+FFFD.
  for (unsigned char byte : bytes) text += byte < 0x80 ? static_cast<char16_t>(byte) : u'\uFFFD';
  return text;
}

bool StoreHardwareCode(std::span<std::uint8_t> image, std::uint32_t hardwareCode) {
  // Without a zero marker nothing is written, so such an image stays untouched.
  if (!InfoBlockVersion(image)) return false;
  for (int i = 0; i < 4; ++i) {
    // i = 0 writes the top byte first, so 0x12345678 becomes 12 34 56 78 at 0x8004 to 0x8007.
    image[kFirmwareInfoOffset + 4 + i] = static_cast<std::uint8_t>(hardwareCode >> (24 - 8 * i));
  }
  return true;
}

}  // namespace qupdate
