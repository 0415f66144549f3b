#include "qwrite/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/file_descriptor.h"

namespace qwrite {
namespace {

using base::FileDescriptor;

// Reads up to `size` bytes, retrying short reads; the count read, or -1.
ssize_t ReadFully(int fd, void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The output file is the image: records are gathered into runs of
// consecutive bytes and each run is written where it belongs, so a later
// record overwrites an earlier one in the file itself, and gaps are written
// with the fill byte. Memory stays at one run whatever the image size, and
// nothing is copied twice (an image buffer of the bound's size cost more in
// page zeroing and copying than the parsing).
class FileImage : public ImageSink {
 public:
  struct WriteFailed {};
  static constexpr std::size_t kRunCapacity = std::size_t{64} << 10;

  // The run is left uninitialised: pages a small image never reaches are
  // never touched (for a 512 KiB image the process start dominates).
  FileImage(int fd, std::uint8_t fillByte)
      : fd_(fd), fillByte_(fillByte), run_(new std::uint8_t[kRunCapacity]) {}

  void Place(std::uint32_t address, std::span<const std::uint8_t> data) override {
    if (address > end_) FillUpTo(address);
    Put(address, data);
  }
  // Writes what is still gathered; throws WriteFailed.
  void Finish() { Flush(); }
  // One past the highest address written: the image's size.
  std::uint64_t size() const { return end_; }

 private:
  void FillUpTo(std::uint64_t address) {
    std::uint8_t fill[4096];
    std::memset(fill, fillByte_, sizeof fill);
    while (end_ < address) Put(end_, {fill, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof fill, address - end_))});
  }

  void Put(std::uint64_t address, std::span<const std::uint8_t> data) {
    const bool extendsRun = runLength_ > 0 && address >= runStart_ && address <= runStart_ + runLength_ &&
                            address + data.size() <= runStart_ + kRunCapacity;
    if (!extendsRun) {
      Flush();
      runStart_ = address;
    }
    std::memcpy(run_.get() + (address - runStart_), data.data(), data.size());
    runLength_ = std::max<std::uint64_t>(runLength_, address + data.size() - runStart_);
    end_ = std::max<std::uint64_t>(end_, address + data.size());
  }

  void Flush() {
    const std::uint8_t* data = run_.get();
    std::uint64_t offset = runStart_;
    std::size_t left = runLength_;
    while (left > 0) {
      ssize_t n = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WriteFailed{};
      data += n;
      offset += static_cast<std::uint64_t>(n);
      left -= static_cast<std::size_t>(n);
    }
    runLength_ = 0;
  }

  int fd_;
  std::uint8_t fillByte_;
  std::unique_ptr<std::uint8_t[]> run_;
  std::uint64_t runStart_ = 0;
  std::uint64_t runLength_ = 0;
  std::uint64_t end_ = 0;  // one past the highest address written
};

constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsUpperHexDigit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Feeds the lines of a file to `image`. Lines of any length are accepted in
// a fixed buffer: a line longer than the buffer can only be a record if,
// without its leading white space, it is a record of at most
// kLongestRecordLine characters followed by nothing but white space; such
// a line is kept as the record and one blank, anything else is skipped.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  LineReader() : buffer_(new char[kBufferSize]) {}

  // kConvertOk at the end of the file, the parser's failure, or
  // kConvertSourceUnreadable on a read error.
  int Feed(int fd, SRecordParser& parser, ImageSink& image) {
    std::size_t filled = 0;
    bool skippingLine = false;  // inside an over-long line that cannot be a record
    for (;;) {
      ssize_t got = ReadFully(fd, buffer_.get() + filled, kBufferSize - filled);
      if (got < 0) return kConvertSourceUnreadable;
      const bool atEnd = got == 0;
      const char* data = buffer_.get();
      const char* end = data + filled + static_cast<std::size_t>(got);
      const char* lineStart = data;
      while (const char* newline = static_cast<const char*>(std::memchr(lineStart, '\n', end - lineStart))) {
        if (skippingLine) {
          skippingLine = false;
        } else if (int rc = parser.AddLine({lineStart, static_cast<std::size_t>(newline - lineStart)}, image); rc != 0) {
          return rc;
        }
        lineStart = newline + 1;
      }
      std::size_t rest = static_cast<std::size_t>(end - lineStart);
      if (atEnd) {
        if (rest > 0 && !skippingLine) return parser.AddLine({lineStart, rest}, image);
        return kConvertOk;
      }
      if (skippingLine) rest = 0;
      std::memmove(buffer_.get(), lineStart, rest);
      filled = rest;
      if (filled == kBufferSize) filled = ShortenLongLine(skippingLine);
    }
  }

 private:
  // The buffer holds the head of a line without its end; returns how much
  // of it is kept.
  std::size_t ShortenLongLine(bool& skippingLine) {
    char* data = buffer_.get();
    const std::size_t size = kBufferSize;
    std::size_t first = 0;
    while (first < size && IsSpace(data[first])) ++first;
    if (size - first < size / 2) {  // mostly leading white space: drop it
      std::memmove(data, data + first, size - first);
      return size - first;
    }
    std::size_t blank = first;
    while (blank < size && !IsSpace(data[blank])) ++blank;
    const bool recordThenBlanks = blank - first <= kLongestRecordLine &&
                                  std::all_of(data + blank, data + size, IsSpace);
    if (!recordThenBlanks) {
      skippingLine = true;
      return 0;
    }
    // Keep one blank: text that follows later makes the line invalid, as
    // it would be in full.
    std::memmove(data, data + first, blank - first + 1);
    return blank - first + 1;
  }

  std::unique_ptr<char[]> buffer_;
};

}  // namespace

ProgramFileKind ClassifyProgramFileStart(std::span<const std::uint8_t> start, std::string_view extension) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!extension.empty() && isBlank(extension.front())) extension.remove_prefix(1);
  while (!extension.empty() && isBlank(extension.back())) extension.remove_suffix(1);
  std::string lowered(extension);
  for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lowered == "bin") return ProgramFileKind::Binary;

  std::size_t i = 0;
  while (i < start.size() && (start[i] == ' ' || start[i] == '\t')) ++i;
  if (i == start.size() || start[i] != 'S') return ProgramFileKind::Binary;
  if (start.size() - i < 4) return ProgramFileKind::Binary;
  for (std::size_t k = 1; k <= 3; ++k) {
    if (!IsUpperHexDigit(start[i + k])) return ProgramFileKind::Binary;
  }
  return ProgramFileKind::SFormat;
}

ProgramFileKind ClassifyProgramFile(const std::filesystem::path& path, std::string_view extension) {
  // Non-blocking, so that choosing a FIFO or a device cannot hang the
  // window; such files have no length and are Unreadable.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return ProgramFileKind::Unreadable;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || info.st_size <= 0) return ProgramFileKind::Unreadable;
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kClassifiedPrefix);
  std::uint8_t start[kClassifiedPrefix];
  if (ReadFully(file.get(), start, wanted) != static_cast<ssize_t>(wanted)) return ProgramFileKind::Unreadable;
  return ClassifyProgramFileStart({start, wanted}, extension);
}

int ConvertSRecordFile(const std::filesystem::path& sourcePath, const std::filesystem::path& outputPath,
                       std::uint8_t fillByte, bool verifyChecksums, std::uint32_t bound,
                       std::uint32_t* lowestAddressOut) {
  if (sourcePath.empty() || outputPath.empty()) return kConvertMissingPath;
  try {
    SRecordParser parser({.verifyChecksums = verifyChecksums, .bound = bound});
    LineReader reader;  // with the image's run, the allocations made up front
    FileDescriptor source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return kConvertSourceUnreadable;
    // The output is overwritten in place and cut to the image's size at the
    // end, rather than truncated when opened: truncating a file to zero
    // makes ext4 push it to the disk when it is closed, which cost more
    // than the whole conversion of a 512 KiB image.
    FileDescriptor output(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!output.valid()) return kConvertOutputUncreatable;
    // Until the image is complete, leaving (by a result or an exception)
    // empties the output rather than keep a mix of old and new bytes.
    bool complete = false;
    struct EmptyUnlessComplete {
      int fd;
      const bool& complete;
      ~EmptyUnlessComplete() {
        if (!complete) (void)::ftruncate(fd, 0);
      }
    } guard{output.get(), complete};
    FileImage image(output.get(), fillByte);
    if (int rc = reader.Feed(source.get(), parser, image); rc != kConvertOk) return rc;
    image.Finish();
    if (::ftruncate(output.get(), static_cast<off_t>(image.size())) != 0) return kConvertOutputUncreatable;
    complete = true;
    // A failed close is the output's failure too, so a caller never takes
    // a partial image for a whole one.
    if (!output.Close()) return kConvertOutputUncreatable;
    if (lowestAddressOut) *lowestAddressOut = parser.lowestAddress();
    return kConvertOk;
  } catch (const FileImage::WriteFailed&) {
    return kConvertOutputUncreatable;
  } catch (const std::bad_alloc&) {
    return kConvertOutOfMemory;
  }
}

std::string_view LoadFailureMessage(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::ConversionFailed: return "ファイルの変換の作成に失敗しました。\r\n";
    case LoadFailure::DataOutsideUserFirmwareArea: return "ユーザーファーム領域以外にデータがあります。\r\n";
    case LoadFailure::ImageFileUnopenable: return "ワークファイルのオープンに失敗しました。\r\n";
    case LoadFailure::BadFileSize: return "ファイルサイズが不正です。\r\n";
    case LoadFailure::OutOfMemory: return "メモリの確保に失敗しました。\r\n";
  }
  return {};
}

namespace {

// Deletes the work file when the load ends, whichever way it ends.
class WorkFileRemover {
 public:
  explicit WorkFileRemover(const std::filesystem::path* path) : path_(path) {}
  ~WorkFileRemover() {
    if (path_) ::unlink(path_->c_str());
  }
  WorkFileRemover(const WorkFileRemover&) = delete;
  WorkFileRemover& operator=(const WorkFileRemover&) = delete;

 private:
  const std::filesystem::path* path_;
};

FlashImageResult Failed(LoadFailure failure) { return {.image = {}, .failure = failure}; }

}  // namespace

FlashImageResult LoadFlashImage(const std::filesystem::path& downloadPath, ProgramFileKind kind, WriteArea area,
                                const std::filesystem::path& workPath) {
  const bool sFormat = kind == ProgramFileKind::SFormat;
  WorkFileRemover remover(sFormat ? &workPath : nullptr);

  std::uint32_t lowest = 0;
  const std::filesystem::path& imagePath = sFormat ? workPath : downloadPath;
  if (sFormat && ConvertSRecordFile(downloadPath, workPath, 0xFF, true, kFlashSize, &lowest) != kConvertOk) {
    return Failed(LoadFailure::ConversionFailed);
  }
  if (area == WriteArea::UserFirmwareOnly && lowest < kUserFirmwareStart) {
    return Failed(LoadFailure::DataOutsideUserFirmwareArea);
  }

  FileDescriptor file(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) return Failed(LoadFailure::ImageFileUnopenable);
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length == 0 || length > kFlashSize || (area == WriteArea::UserFirmwareOnly && length < kUserFirmwareStart)) {
    return Failed(LoadFailure::BadFileSize);
  }

  const std::size_t size = (length + kFlashImageUnit - 1) / kFlashImageUnit * kFlashImageUnit;
  FlashImageResult result;
  try {
    result.image.assign(size, 0xFF);
  } catch (const std::bad_alloc&) {
    return Failed(LoadFailure::OutOfMemory);
  }
  // A file that shrank since it was measured reads short; the rest stays
  // erased flash, as a file of that length would give.
  if (ReadFully(file.get(), result.image.data(), length) < 0) return Failed(LoadFailure::ImageFileUnopenable);
  return result;
}

}  // namespace qwrite
