#include "appforge/atf_builder.h"

#include <fcntl.h>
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
#include "qwrite/program_file.h"

namespace appforge {
namespace {

namespace fs = std::filesystem;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // False when closing reported an error (the data may not have been written).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// A file made with mkstemp, removed when this goes out of scope unless it
// was renamed to its final name.
class TemporaryFile {
 public:
  // `pattern` ends in "XXXXXX".
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)), fd_(::mkostemp(path_.data(), O_CLOEXEC)) {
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

bool ReadAt(int fd, std::uint8_t* out, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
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
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes the file beside its final name and renames it into place.
std::int32_t WriteOutput(const fs::path& output, std::span<const std::uint8_t> headerAndTable,
                         std::span<const std::uint8_t> data) {
  fs::path folder = output.parent_path();
  if (folder.empty()) folder = ".";
  TemporaryFile file((folder / ("." + output.filename().string() + ".XXXXXX")).string());
  if (!file.valid()) return kBuildFileError;
  const int fd = file.descriptor().get();
  if (!WriteAll(fd, headerAndTable.data(), headerAndTable.size()) || !WriteAll(fd, data.data(), data.size()) ||
      ::fchmod(fd, OutputMode(output)) != 0 || !file.descriptor().Close() || !file.RenameTo(output)) {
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
    if (const int rc = ReadLinkMap(request.mapPath, header, table); rc != kMapOk) {
      return rc == kMapUnopenable || rc == kMapBadForm ? rc : kBuildOtherError;
    }

    const auto segments = std::span(table).first(header.count);
    std::uint32_t base = 0xFFFFFFFF;
    for (const AtfSegment& segment : segments) base = std::min(base, segment.imageOffset);
    if (base == 0xFFFFFFFF) return kBuildMapError;
    for (AtfSegment& segment : segments) segment.imageOffset -= base;

    TemporaryFile image(TemporaryFolder() + "/XXXXXX");
    if (!image.valid()) return kBuildFileError;
    image.descriptor().Close();  // the conversion opens it by its name
    if (const std::int32_t rc = FromConversion(qwrite::ConvertSRecordFile(
            request.programPath, image.path(), 0xFF, true, qwrite::kAtfImageBound, nullptr));
        rc != kBuildOk) {
      return rc;
    }

    {
      std::ifstream program(request.programPath, std::ios::binary);
      if (!program) return kBuildFileError;
      std::string firstLine;
      if (!std::getline(program, firstLine)) return kBuildMapError;
      if (!firstLine.empty() && firstLine.front() == 'R') {
        if (header.count == kAtfMaxSegments) return kBuildMemoryError;
        AtfSegment& verify = table[header.count++];
        verify = AtfSegment{};
        CopyAtfText(verify.name, "VERIFY");
        verify.imageOffset = ReadHexDigits(std::string_view(firstLine).substr(1, 8));
        verify.value2 = firstLine.size() > 9 ? ReadHexDigits(std::string_view(firstLine).substr(9, 8)) : 0;
        verify.value4 = 0;
        verify.kind = kAtfData;
      }
    }

    Descriptor imageFile(::open(image.path().c_str(), O_RDONLY | O_CLOEXEC));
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
    header.imageSize = static_cast<std::uint32_t>(imageEnd - base);
    header.dataSize = header.imageSize + kAtfChecksumSize;

    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[header.dataSize]);
    if (!data) return kBuildMemoryError;
    if (!ReadAt(imageFile.get(), data.get(), header.imageSize, static_cast<off_t>(base))) return kBuildFileError;
    imageFile.Close();

    const std::uint16_t checksum = AtfChecksum({data.get(), header.imageSize});
    data[header.imageSize] = static_cast<std::uint8_t>(checksum);
    data[header.imageSize + 1] = static_cast<std::uint8_t>(checksum >> 8);
    const std::span<std::uint8_t> block(data.get(), header.dataSize);
    if (header.type != kAtfPlain &&
        !EncryptAtfImage(block, header.type == kAtfCallerKey ? request.key : std::span<const std::uint8_t>{})) {
      return kBuildEncryptError;
    }

    std::vector<std::uint8_t> headerAndTable;
    const auto headerBytes = EncodeAtfHeader(header);
    headerAndTable.assign(headerBytes.begin(), headerBytes.end());
    for (std::size_t i = 0; i < header.count; ++i) {
      const auto entry = EncodeAtfSegment(table[i]);
      headerAndTable.insert(headerAndTable.end(), entry.begin(), entry.end());
    }
    return WriteOutput(request.outputPath, headerAndTable, block);
  } catch (const std::bad_alloc&) {
    return kBuildMemoryError;
  }
}

}  // namespace appforge
