/*
 * Turns a program in S-record text and its link map into an ATF file. The map fills the header and
 * the segment table, the program is converted into a temporary image file, and the image and its
 * checksum are written after them. TemporaryFile ties a mkostemp file to its scope, so the
 * temporary image and the output's staging file are removed on every early return. ImageMapping
 * lets the image be read without a copy, and WriteOutput stages the output beside its final name
 * before renaming it over that name. Errors come back as kBuild codes, and a std::bad_alloc is
 * caught and becomes kBuildMemoryError.
 */
#include "appforge/atf_builder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "appforge/atf_crypt.h"
#include "appforge/atf_format.h"
#include "appforge/link_map.h"
#include "appforge/number_text.h"
#include "base/file_descriptor.h"
#include "qwrite/program_file.h"

namespace appforge {
namespace {

namespace fs = std::filesystem;

using Descriptor = base::FileDescriptor;

// A file made with mkstemp, removed when this goes out of scope unless it
// was renamed to its final name.
class TemporaryFile {
 public:
  // `pattern` ends in "XXXXXX".
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)), fd_(::mkostemp(path_.data(), O_CLOEXEC)) {
    // mkostemp writes the chosen name over the XXXXXX in path_. On failure the path is cleared, so
    // valid() is false and the destructor unlinks nothing.
    if (!fd_.valid()) path_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  Descriptor& descriptor() { return fd_; }
  // On failure the path is kept, so the destructor still removes the file. On success it is
  // cleared, so the renamed file survives.
  bool RenameTo(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  Descriptor fd_;
};

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// A read-only mapping of the whole temporary image file.
class ImageMapping {
 public:
  ImageMapping(int fd, std::size_t size) : size_(size) {
    // mmap rejects a zero length, so an empty file is left unmapped but still valid, and bytes()
    // gives an empty span.
    if (size_ == 0) return;  // nothing to map; bytes() is empty
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      failed_ = true;
      return;
    }
    ::madvise(at, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(at);
  }
  ImageMapping(const ImageMapping&) = delete;
  ImageMapping& operator=(const ImageMapping&) = delete;
  ~ImageMapping() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  bool valid() const { return !failed_; }
  std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  std::size_t size_;
  const std::uint8_t* data_ = nullptr;
  bool failed_ = false;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A write interrupted before any byte is retried. A zero count counts as failure so the loop
    // cannot spin, and a short count advances and writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int32_t FromConversion(int rc) {
  switch (rc) {
    case qwrite::kConvertOk: return kBuildOk;
    case qwrite::kConvertSourceUnreadable:
    case qwrite::kConvertOutputUncreatable: return kBuildFileError;
    case qwrite::kConvertChecksumMismatch: return kBuildProgramError;
    case qwrite::kConvertOutOfMemory: return kBuildMemoryError;
    default: return kBuildOtherError;
  }
}

// The mode a new output file gets: what the file it replaces had, else
// what a plain create would give under the process's umask.
mode_t OutputMode(const fs::path& output) {
  struct stat existing {};
  if (::stat(output.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  // The umask can only be read by setting it, so it is set to 0 and put back at once; with umask
  // 022 the result is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes the pieces into a file beside its final name and renames it into place.
std::int32_t WriteOutput(const fs::path& output, std::initializer_list<std::span<const std::uint8_t>> pieces) {
  fs::path folder = output.parent_path();
  if (folder.empty()) folder = ".";
  // The staging file sits in the output's own folder, so the rename stays on one file system and
  // replaces the target in one step.
  TemporaryFile file((folder / ("." + output.filename().string() + ".XXXXXX")).string());
  if (!file.valid()) return kBuildFileError;
  const int fd = file.descriptor().get();
  for (std::span<const std::uint8_t> piece : pieces) {
    if (!WriteAll(fd, piece.data(), piece.size())) return kBuildFileError;
  }
  // The mode is set before the rename, so the file never appears under its final name with
  // mkostemp's 0600. Close is checked because a write error may only show on close. On any failure
  // the destructor removes the staging file.
  if (::fchmod(fd, OutputMode(output)) != 0 || !file.descriptor().Close() || !file.RenameTo(output)) {
    return kBuildFileError;
  }
  return kBuildOk;
}

}  // namespace

std::int32_t BuildAtfFile(const AtfBuildRequest& request) {
  if (request.type > kAtfCallerKey) return kBuildOtherError;
  if (request.type == kAtfCallerKey && request.key.empty()) return kBuildNoKey;
  try {
    AtfHeader header;
    std::array<AtfSegment, kAtfMaxSegments> table{};
    // Only the two map errors that have their own build codes pass through; every other
    // ReadLinkMap failure becomes kBuildOtherError.
    if (const int rc = ReadLinkMap(request.mapPath, header, table); rc != kMapOk) {
      return rc == kMapUnopenable || rc == kMapBadForm ? rc : kBuildOtherError;
    }

    const auto segments = std::span(table).first(header.count);
    // The lowest imageOffset becomes the base, and every segment is made relative to it: offsets
    // 0x1000 and 0x1400 give base 0x1000 and offsets 0 and 0x400. If the sentinel survives, the
    // map had no segments.
    std::uint32_t base = 0xFFFFFFFF;
    for (const AtfSegment& segment : segments) base = std::min(base, segment.imageOffset);
    if (base == 0xFFFFFFFF) return kBuildMapError;
    for (AtfSegment& segment : segments) segment.imageOffset -= base;

    // Only a regular program file: opening a FIFO would wait for a writer forever.
    std::error_code ec;
    if (!fs::is_regular_file(request.programPath, ec)) return kBuildFileError;
    TemporaryFile imageFileName(TemporaryFolder() + "/XXXXXX");
    if (!imageFileName.valid()) return kBuildFileError;
    // The path is kept, so the file stays on disk for the conversion and is unlinked when
    // imageFileName leaves scope.
    imageFileName.descriptor().Close();  // the conversion opens it by its name
    if (const std::int32_t rc = FromConversion(qwrite::ConvertSRecordFile(
            request.programPath, imageFileName.path(), 0xFF, true, qwrite::kAtfImageBound, nullptr));
        rc != kBuildOk) {
      return rc;
    }

    {
      std::ifstream program(request.programPath, std::ios::binary);
      if (!program) return kBuildFileError;
      std::string firstLine;
      if (!std::getline(program, firstLine)) return kBuildMapError;
      if (!firstLine.empty() && firstLine.front() == 'R') {
        // VERIFY needs a free table slot; a full table of 20 is reported as a memory error.
        if (header.count == kAtfMaxSegments) return kBuildMemoryError;
        AtfSegment& verify = table[header.count++];
        verify = AtfSegment{};
        CopyAtfText(verify.name, "VERIFY");
        // Characters 1 to 8 give the offset, and characters 9 to 16 give value2 when the line is
        // longer than 9 characters. This entry is added after the rebasing, so its offset is not
        // shifted by the base.
        verify.imageOffset = ReadHexDigits(std::string_view(firstLine).substr(1, 8));
        verify.value2 = firstLine.size() > 9 ? ReadHexDigits(std::string_view(firstLine).substr(9, 8)) : 0;
        verify.value4 = 0;
        verify.kind = kAtfData;
      }
    }

    Descriptor imageFile(::open(imageFileName.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!imageFile.valid()) return kBuildFileError;
    struct stat info {};
    if (::fstat(imageFile.get(), &info) != 0) return kBuildFileError;
    header.magic = kAtfMagic;
    header.formatVersion = kAtfFormatVersion;
    header.headerSize = kAtfHeaderSize;
    header.requiredFirmwareVersion = request.requiredFirmwareVersion;
    CopyAtfText(header.description, request.description);
    CopyAtfText(header.author, request.author);
    header.programVersion = request.programVersion;
    header.type = request.type;
    header.reserved = 0;
    // The image runs from the base to the end of the converted file; a base
    // beyond that end leaves nothing to take.
    const auto imageEnd = static_cast<std::uint64_t>(info.st_size);
    if (base > imageEnd) return kBuildMemoryError;
    // A converted file of 0x1800 bytes with base 0x1000 gives imageSize 0x800 and dataSize 0x802.
    header.imageSize = static_cast<std::uint32_t>(imageEnd - base);
    header.dataSize = header.imageSize + kAtfChecksumSize;

    // The image is taken from the temporary file through a mapping: a plain
    // file is written straight from it, and only an encrypted one needs a
    // copy in memory to encrypt.
    ImageMapping mapping(imageFile.get(), static_cast<std::size_t>(imageEnd));
    if (!mapping.valid()) return kBuildMemoryError;
    imageFile.Close();
    const std::span<const std::uint8_t> image = mapping.bytes().subspan(base, header.imageSize);
    // The checksum is taken over the plain image and stored low byte first, so 0x1234 is written
    // as 0x34 then 0x12.
    const std::uint16_t checksum = AtfChecksum(image);
    const std::array<std::uint8_t, kAtfChecksumSize> checksumBytes = {static_cast<std::uint8_t>(checksum),
                                                                      static_cast<std::uint8_t>(checksum >> 8)};
    std::unique_ptr<std::uint8_t[]> encrypted;
    if (header.type != kAtfPlain) {
      // The copy holds dataSize bytes, image then checksum, so both are encrypted in place. Type 1
      // passes an empty key, which EncryptAtfImage takes as the built-in key.
      encrypted.reset(new (std::nothrow) std::uint8_t[header.dataSize]);
      if (!encrypted) return kBuildMemoryError;
      std::copy(image.begin(), image.end(), encrypted.get());
      std::copy(checksumBytes.begin(), checksumBytes.end(), encrypted.get() + header.imageSize);
      if (!EncryptAtfImage({encrypted.get(), header.dataSize},
                           header.type == kAtfCallerKey ? request.key : std::span<const std::uint8_t>{})) {
        return kBuildEncryptError;
      }
    }

    std::vector<std::uint8_t> headerAndTable;
    const auto headerBytes = EncodeAtfHeader(header);
    headerAndTable.assign(headerBytes.begin(), headerBytes.end());
    for (std::size_t i = 0; i < header.count; ++i) {
      const auto entry = EncodeAtfSegment(table[i]);
      headerAndTable.insert(headerAndTable.end(), entry.begin(), entry.end());
    }
    if (encrypted) return WriteOutput(request.outputPath, {headerAndTable, {encrypted.get(), header.dataSize}});
    // A plain file is written as three pieces straight from the mapping and the checksum array.
    return WriteOutput(request.outputPath, {headerAndTable, image, checksumBytes});
  } catch (const std::bad_alloc&) {
    return kBuildMemoryError;
  }
}

}  // namespace appforge
