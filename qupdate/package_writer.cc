/*
 * Prepares what qupdate-pack appends to a program: it checks an image's length against the
 * updater's limits, makes or parses the DES key, pads and enciphers the image and adds the
 * trailer, and measures the ELF part of a program file so that the package is placed after it.
 * GenerateKey draws bytes from a RandomSource, sets odd parity and retries until
 * IsWeakOrSemiWeakKey accepts the key. BuildPackage uses that one key both to encipher and as the
 * trailer's key field. ElfImageSize reads its header fields through ElfReader, which bounds-checks
 * every read and follows the file's byte order.
 */
#include "package_writer.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "base/number.h"

namespace qupdate {
namespace {

// Fill byte for the padding BuildPackage adds after the image, up to the length ImageLengthFor
// gives.
constexpr std::uint8_t kErased = 0xFF;

// With odd parity, as the standard lists them.
constexpr DesKey kWeakAndSemiWeakKeys[] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Clears the low bit of each byte so that keys differing only in parity compare equal;
// IsWeakOrSemiWeakKey applies it to both sides of the comparison.
DesKey WithoutParity(const DesKey& key) {
  DesKey bits = key;
  for (std::uint8_t& byte : bits) byte &= 0xFE;
  return bits;
}

// Sets each byte's low bit so the byte has an odd number of ones, counted over the upper seven
// bits: 0x00 has none and becomes 0x01, while 0x03 keeps one set bit under 0xFE and becomes 0x02.
DesKey WithOddParity(const DesKey& key) {
  DesKey fixed = key;
  for (std::uint8_t& byte : fixed) {
    const int ones = __builtin_popcount(byte & 0xFE);
    byte = static_cast<std::uint8_t>((byte & 0xFE) | (ones % 2 == 0 ? 1 : 0));
  }
  return fixed;
}

// Reads the ELF header's fields in the file's own byte order.
class ElfReader {
 public:
  ElfReader(std::span<const std::uint8_t> file, bool bigEndian) : file_(file), bigEndian_(bigEndian) {}

  // nullopt when the field lies outside the file.
  std::optional<std::uint64_t> Field(std::uint64_t offset, int size) const {
    // The two-part test never adds offset and size, so a huge offset cannot wrap around and pass.
    if (offset > file_.size() || static_cast<std::uint64_t>(size) > file_.size() - offset) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      // Builds the value most significant byte first; for a little-endian file it walks the bytes
      // backwards, so bytes 34 12 with size 2 read 0x12 then 0x34 and give 0x1234.
      const std::uint64_t byte = file_[offset + static_cast<std::uint64_t>(bigEndian_ ? i : size - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> file_;
  bool bigEndian_;
};

}  // namespace

std::optional<ImageLengthProblem> CheckImageLength(std::size_t length) {
  // The TooLong test comes first, so the narrowing cast below only sees lengths up to
  // kMaxPackageLength.
  if (length > kMaxPackageLength) return ImageLengthProblem::TooLong;
  // The length ImageLengthFor gives must exceed kFirmwareInfoOffset; a result equal to it still
  // counts as too small.
  if (ImageLengthFor(static_cast<std::uint32_t>(length)) <= kFirmwareInfoOffset) return ImageLengthProblem::TooSmall;
  return std::nullopt;
}

bool IsWeakOrSemiWeakKey(const DesKey& key) {
  const DesKey bits = WithoutParity(key);
  return std::any_of(std::begin(kWeakAndSemiWeakKeys), std::end(kWeakAndSemiWeakKeys),
                     [&](const DesKey& weak) { return WithoutParity(weak) == bits; });
}

std::optional<DesKey> ParseKeyHex(std::string_view text) {
  DesKey key;
  const auto bytes = base::ParseHexBytes(text);
  // Text that parses as hex but does not give exactly key.size() bytes is refused, so the key is
  // fully overwritten whenever it is returned.
  if (!bytes || bytes->size() != key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool SystemRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may fill fewer bytes than asked, so the loop resumes at `done`; an interrupted
    // call is retried, and any other error or a zero return ends with false rather than looping
    // forever.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<DesKey> GenerateKey(const RandomSource& random) {
  // 16 of 2^56 keys are refused, so this loop almost never runs twice.
  for (;;) {
    DesKey key;
    // A failing source ends generation at once instead of retrying.
    if (!random(key)) return std::nullopt;
    // Parity is set before the weak-key test; since that test ignores parity, the returned key is
    // both odd-parity and accepted.
    key = WithOddParity(key);
    if (!IsWeakOrSemiWeakKey(key)) return key;
  }
}

std::vector<std::uint8_t> BuildPackage(std::span<const std::uint8_t> image, std::string_view versionText,
                                       const DesKey& key) {
  // The copy is padded to ImageLengthFor's length before enciphering, so the cipher covers the
  // padding too.
  std::vector<std::uint8_t> package(image.begin(), image.end());
  package.resize(ImageLengthFor(static_cast<std::uint32_t>(image.size())), kErased);
  EncipherEcb(key, package);
  PackageTrailer trailer;
  // The version text is cut to kVersionTextSize bytes; a shorter text leaves the remaining bytes
  // as PackageTrailer's own initialisation left them.
  std::copy_n(versionText.begin(), std::min(versionText.size(), kVersionTextSize), trailer.versionText.begin());
  trailer.key = key;
  // packageLength counts only the enciphered image, taken before the trailer is appended.
  trailer.packageLength = static_cast<std::uint32_t>(package.size());
  const auto trailerBytes = EncodeTrailer(trailer);
  package.insert(package.end(), trailerBytes.begin(), trailerBytes.end());
  return package;
}

std::optional<std::uint64_t> ElfImageSize(std::span<const std::uint8_t> file) {
  // Needs at least the 16 identification bytes and the ELF magic.
  if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') return std::nullopt;
  const bool is64 = file[4] == 2;
  // Class byte 1 or 2 (32- or 64-bit) and data byte 1 or 2 (little- or big-endian); any other
  // value is refused.
  if ((file[4] != 1 && file[4] != 2) || (file[5] != 1 && file[5] != 2)) return std::nullopt;
  const ElfReader elf(file, file[5] == 2);
  const int word = is64 ? 8 : 4;
  // e_ehsize, e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize and e_shnum sit at different
  // offsets in the two classes; the table offsets are a word wide, the rest two bytes.
  const auto headerSize = elf.Field(is64 ? 0x34 : 0x28, 2);
  const auto programTable = elf.Field(is64 ? 0x20 : 0x1C, word);
  const auto sectionTable = elf.Field(is64 ? 0x28 : 0x20, word);
  const auto programEntrySize = elf.Field(is64 ? 0x36 : 0x2A, 2);
  const auto programCount = elf.Field(is64 ? 0x38 : 0x2C, 2);
  const auto sectionEntrySize = elf.Field(is64 ? 0x3A : 0x2E, 2);
  auto sectionCount = elf.Field(is64 ? 0x3C : 0x30, 2);
  if (!headerSize || !programTable || !sectionTable || !programEntrySize || !programCount || !sectionEntrySize ||
      !sectionCount) {
    return std::nullopt;
  }
  if (*sectionCount == 0 && *sectionTable != 0) {
    // More sections than the header's field holds: section 0 counts them.
    sectionCount = elf.Field(*sectionTable + (is64 ? 0x20 : 0x14), word);
    if (!sectionCount) return std::nullopt;
  }
  // The result starts at the header's own size and only grows through std::max.
  std::uint64_t end = *headerSize;
  auto tableEnd = [&](std::uint64_t start, std::uint64_t entrySize, std::uint64_t count) -> bool {
    // count is capped at the file size first, so entrySize (at most 0xFFFF) times count cannot
    // overflow; a table running past the file fails the whole call.
    if (count == 0) return true;
    if (count > file.size()) return false;
    const std::uint64_t length = entrySize * count;
    if (start > file.size() || length > file.size() - start) return false;
    end = std::max(end, start + length);
    return true;
  };
  if (!tableEnd(*programTable, *programEntrySize, *programCount)) return std::nullopt;
  if (!tableEnd(*sectionTable, *sectionEntrySize, *sectionCount)) return std::nullopt;
  for (std::uint64_t i = 0; i < *programCount; ++i) {
    const std::uint64_t entry = *programTable + i * *programEntrySize;
    // Each segment's p_offset and p_filesz, both capped at the file size before they are added, so
    // the sum cannot overflow.
    const auto offset = elf.Field(entry + (is64 ? 0x08 : 0x04), word);
    const auto size = elf.Field(entry + (is64 ? 0x20 : 0x10), word);
    if (!offset || !size || *size > file.size() || *offset > file.size()) return std::nullopt;
    end = std::max(end, *offset + *size);
  }
  constexpr std::uint64_t kNoBits = 8;  // a section that takes no room in the file
  for (std::uint64_t i = 0; i < *sectionCount; ++i) {
    const std::uint64_t entry = *sectionTable + i * *sectionEntrySize;
    const auto type = elf.Field(entry + 0x04, 4);
    const auto offset = elf.Field(entry + (is64 ? 0x18 : 0x10), word);
    const auto size = elf.Field(entry + (is64 ? 0x20 : 0x14), word);
    if (!type || !offset || !size) return std::nullopt;
    if (*type == kNoBits) continue;
    if (*size > file.size() || *offset > file.size()) return std::nullopt;
    end = std::max(end, *offset + *size);
  }
  // The header size or an offset plus size can still reach beyond a truncated file, hence this
  // last check.
  if (end > file.size()) return std::nullopt;
  return end;
}

}  // namespace qupdate
