/*
 * Keeps a simulated board's ATF program as plain files in the board folder, shared by the driver
 * library and the board tool. CheckAtfFile validates a file. StoreProgram then writes it, empties
 * the outbox and records the program's main and command addresses through WriteProgramState.
 * StoredProgramHeader and ReadProgramState read those back. The outbox works as a byte queue:
 * QueueBoardBytes appends at its end and TakeBoardBytes removes from its front, each under an
 * exclusive flock held by LockedFile so two processes never interleave. Whole-file replacements go
 * through a ".new" sibling and a rename, and the call log is appended one line at a time and read
 * back whole.
 */
#include "board_program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "appforge/atf_crypt.h"
#include "base/file_descriptor.h"

namespace usbq4170 {
namespace {

namespace fs = std::filesystem;

// Stores the value little-endian into four bytes the caller must provide; for example, 0x12345678
// becomes 78 56 34 12.
void PutU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An open file under an exclusive flock, closed (and unlocked) on every path.
class LockedFile {
 public:
  // O_CLOEXEC keeps the descriptor out of child processes, and 0644 matters only when O_CREAT
  // makes a new file. flock blocks until any other holder lets go.
  LockedFile(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    // When the lock cannot be taken, the descriptor is closed at once, so valid() is false both
    // for a failed open and for a failed lock, and no caller writes without the lock.
    if (fd_.valid() && ::flock(fd_.get(), LOCK_EX) != 0) fd_.Reset();
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  // Owns the descriptor; closing it on destruction also drops the flock, because a flock belongs
  // to the open file.
  base::FileDescriptor fd_;
};

// Seeks to the start first, because the same descriptor may have been used at another offset, then
// reads 4096-byte chunks until end of file.
std::vector<std::uint8_t> ReadAll(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero means end of file; a negative result (an error) also ends the loop, returning whatever
    // was read before it.
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

// Truncates first and then writes at offset 0 with pwrite, so the descriptor's current offset does
// not matter. An empty span leaves an empty file, and a short write returns false.
bool ReplaceContent(int fd, std::span<const std::uint8_t> bytes) {
  if (::ftruncate(fd, 0) != 0) return false;
  return bytes.empty() || ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// Written beside its name and renamed into place, so a reader never sees half a file.
bool WriteAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary file sits beside the target so that the rename stays on one filesystem.
  const fs::path temporary = path.string() + ".new";
  {
    // The inner scope closes the stream before the rename runs.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed write shows up here as a failed flush; the rename is then skipped, and path keeps
    // its old contents.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, and an existing file at path is
  // replaced.
  fs::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

std::array<std::uint8_t, kAtfInfoRecordSize> EncodeAtfInfoRecord(const appforge::AtfHeader& header) {
  // Zero-initialised, so a description or author shorter than its 32-byte slot stays NUL-padded.
  std::array<std::uint8_t, kAtfInfoRecordSize> record{};
  PutU32(&record[0], header.formatVersion);
  PutU32(&record[4], header.requiredFirmwareVersion);
  std::memcpy(&record[8], header.description.data(), header.description.size());
  std::memcpy(&record[40], header.author.data(), header.author.size());
  PutU32(&record[72], header.programVersion);
  PutU32(&record[76], header.programTop);
  PutU32(&record[80], header.programBottom);
  PutU32(&record[84], header.commandHandler);
  PutU32(&record[88], header.imageSize);
  PutU32(&record[92], header.mainFunction);
  return record;
}

// Gives the text used after "refused: " in the download log line; "?" is reached only for a value
// outside the enumerators.
std::string_view DownloadCheckText(DownloadCheck check) {
  switch (check) {
    case DownloadCheck::Ok: return "ok";
    case DownloadCheck::Unreadable: return "the file cannot be read";
    case DownloadCheck::Malformed: return "not a well-formed ATF file";
    case DownloadCheck::UnknownType: return "unknown ATF type";
    case DownloadCheck::KeyInvalid: return "the built-in key setting is invalid";
    case DownloadCheck::BadChecksum: return "the image does not match its checksum (or the key is wrong)";
  }
  return "?";
}

// The result starts as Unreadable, so a file that cannot be loaded returns that state with no
// bytes. The header is copied before the type test, so callers see it on every later failure too.
// A failure of the built-in-key step gives KeyInvalid. Each type below kAtfCallerKey has its image
// checksummed; the caller-key type skips both steps.
CheckedAtfFile CheckAtfFile(const fs::path& path) {
  CheckedAtfFile checked;
  auto loaded = appforge::LoadAtfFile(path);
  if (!loaded) return checked;
  if (!loaded->read.file) {
    checked.check = DownloadCheck::Malformed;
    return checked;
  }
  const appforge::AtfFileView& file = *loaded->read.file;
  checked.header = file.header;
  if (file.header.type > appforge::kAtfCallerKey) {
    checked.check = DownloadCheck::UnknownType;
    return checked;
  }
  if (file.header.type != appforge::kAtfCallerKey) {
    // Works on a copy, so the bytes kept for storage stay exactly as they are on disk.
    std::vector<std::uint8_t> data(file.data.begin(), file.data.end());
    if (file.header.type == appforge::kAtfBuiltInKey && !appforge::EncryptAtfImage(data, {})) {
      checked.check = DownloadCheck::KeyInvalid;
      return checked;
    }
    const std::uint32_t size = file.header.imageSize;
    // The stored checksum is the two bytes right after the image, low byte first; for example,
    // data[size] = 0x34 and data[size + 1] = 0x12 give 0x1234.
    const std::uint16_t stored = static_cast<std::uint16_t>(data[size] | data[size + 1] << 8);
    if (appforge::AtfChecksum(std::span(data).first(size)) != stored) {
      checked.check = DownloadCheck::BadChecksum;
      return checked;
    }
  }
  checked.check = DownloadCheck::Ok;
  // Only an Ok result carries bytes, and they are the loaded file, not the copy processed above.
  checked.bytes = std::move(loaded->bytes);
  return checked;
}

// Reads whitespace-separated triples, so the line "main = 0x1000" gives key "main", "=" and value
// "0x1000". strtoul with base 0 accepts decimal and 0x hex. Unknown keys are skipped, and a
// missing file leaves both addresses 0.
ProgramState ReadProgramState(const fs::path& folder) {
  ProgramState state;
  std::ifstream in(folder / "program-state");
  std::string key, equals, value;
  while (in >> key >> equals >> value) {
    const auto number = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    if (key == "main") state.mainFunction = number;
    if (key == "command") state.commandHandler = number;
  }
  return state;
}

bool WriteProgramState(const fs::path& folder, const ProgramState& state) {
  char text[64];
  // Both lines together are at most 39 characters, well within the 64-byte buffer.
  const int n = std::snprintf(text, sizeof text, "main = 0x%08X\ncommand = 0x%08X\n", state.mainFunction,
                              state.commandHandler);
  return WriteAtomically(folder / "program-state", {reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(n)});
}

// Runs in order: program file, then the emptied outbox, then the state. A failure stops the
// sequence, and the steps already done stay done.
bool StoreProgram(const fs::path& folder, const CheckedAtfFile& file) {
  if (file.check != DownloadCheck::Ok || !WriteAtomically(folder / "program.atf", file.bytes)) return false;
  LockedFile outbox(folder / "outbox.bin", O_RDWR | O_CREAT);
  if (!outbox.valid() || !ReplaceContent(outbox.fd(), {})) return false;
  return WriteProgramState(folder, {file.header.mainFunction, file.header.commandHandler});
}

// Parses the stored file again; a missing or malformed file gives nullopt.
std::optional<appforge::AtfHeader> StoredProgramHeader(const fs::path& folder) {
  auto loaded = appforge::LoadAtfFile(folder / "program.atf");
  if (!loaded || !loaded->read.file) return std::nullopt;
  return loaded->read.file->header;
}

bool QueueBoardBytes(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  LockedFile outbox(folder / "outbox.bin", O_RDWR | O_CREAT);
  if (!outbox.valid()) return false;
  // The end is found while the lock is held, so an append from another process cannot land at the
  // same offset.
  const off_t end = ::lseek(outbox.fd(), 0, SEEK_END);
  return end >= 0 && (bytes.empty() || ::pwrite(outbox.fd(), bytes.data(), bytes.size(), end) ==
                                           static_cast<ssize_t>(bytes.size()));
}

// Reads the size with stat; a missing outbox counts as 0 bytes waiting.
std::uint32_t WaitingBoardBytes(const fs::path& folder) {
  struct stat info {};
  if (::stat((folder / "outbox.bin").c_str(), &info) != 0) return 0;
  return static_cast<std::uint32_t>(info.st_size);
}

// Takes from the front. For example, with 10 bytes waiting and most = 4, the caller gets the first
// 4 and 6 stay behind; most = 0 returns nothing. If the remainder cannot be written back, the
// result is empty.
std::vector<std::uint8_t> TakeBoardBytes(const fs::path& folder, std::uint32_t most) {
  LockedFile outbox(folder / "outbox.bin", O_RDWR | O_CREAT);
  if (!outbox.valid()) return {};
  std::vector<std::uint8_t> waiting = ReadAll(outbox.fd());
  const std::size_t taken = std::min<std::size_t>(most, waiting.size());
  std::vector<std::uint8_t> bytes(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(taken));
  if (!ReplaceContent(outbox.fd(), std::span(waiting).subspan(taken))) return {};
  return bytes;
}

std::array<std::uint8_t, 12> UserCommandAnswer(std::uint32_t command, std::uint32_t parameter1,
                                               std::uint32_t parameter2) {
  std::array<std::uint8_t, 12> answer{};
  PutU32(&answer[0], command);
  PutU32(&answer[4], parameter1);
  PutU32(&answer[8], parameter2);
  return answer;
}

// Appends under the lock; a file that cannot be opened or a failed write drops the line without
// any report.
void LogAtfCall(const fs::path& folder, const std::string& line) {
  LockedFile log(folder / "atf-calls.log", O_WRONLY | O_CREAT | O_APPEND);
  if (!log.valid()) return;
  const std::string text = line + "\n";
  (void)!::write(log.fd(), text.data(), text.size());
}

// A missing log gives an empty list.
std::vector<std::string> AtfCallLog(const fs::path& folder) {
  std::vector<std::string> lines;
  std::ifstream in(folder / "atf-calls.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace usbq4170
