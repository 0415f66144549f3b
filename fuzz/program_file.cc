// A program file the user chose, as qwrite and appforge take it: its kind
// (ClassifyProgramFile), then its conversion to a flat image file
// (ConvertSRecordFile). Files live in memory (memfd); the first byte picks
// the extension, the checksum check and the bound.
// fuzz-link: qwrite_loader
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "qwrite/program_file.h"

namespace {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void Fill(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written <= 0) std::abort();
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  off_t size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) std::abort();
    return info.st_size;
  }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr const char* kExtensions[] = {"mot", "bin", " S ", ""};
  static constexpr std::uint32_t kBounds[] = {qwrite::kFlashSize, 0x100, qwrite::kAtfImageBound, 0};
  const std::uint8_t choice = data[0];
  MemoryFile source;
  source.Fill(data + 1, size - 1);
  const qwrite::ProgramFileKind kind = qwrite::ClassifyProgramFile(source.path(), kExtensions[choice & 3]);
  if (size == 1 && kind != qwrite::ProgramFileKind::Unreadable) std::abort();

  MemoryFile output;
  const std::uint32_t bound = kBounds[(choice >> 2) & 3];
  std::uint32_t lowest = 0;
  const int result = qwrite::ConvertSRecordFile(source.path(), output.path(), 0xFF, (choice & 0x10) != 0, bound,
                                                &lowest);
  if (result == qwrite::kConvertOk) {
    if (output.size() > static_cast<off_t>(bound) || lowest > bound) std::abort();
  } else if (output.size() != 0) {
    std::abort();  // a failed conversion leaves no partial image behind
  }
  return 0;
}
