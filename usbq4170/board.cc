/*
 * Keeps each simulated board as a folder of plain files that several processes may share, and
 * converts between its text configuration, its UUID and its flash image. Configuration and flash
 * files are replaced whole by rename, under an exclusive flock on the folder. Flash opens
 * flash.bin once and takes a shared or exclusive flock on it around each read, program or erase.
 * CreateBoard writes the flash before the configuration, and ListBoards counts only folders that
 * hold a configuration, so a half-made board is never listed. EnsureDefaultBoard relies on this to
 * remove such a folder and start over.
 */
#include "board.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "base/number.h"

namespace usbq4170 {
namespace fs = std::filesystem;

namespace {

constexpr char kConfigFile[] = "board.conf";
constexpr char kFlashFile[] = "flash.bin";
constexpr char kLanErrorLogFile[] = "lan-error-log.txt";

// Strips spaces, tabs and carriage returns, so a configuration saved with CRLF line ends parses
// too.
std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

using base::ParseNumber;  // decimal, or hexadecimal with 0x

// Only these exact lowercase words are accepted. "On" or "2" gives nullopt, which makes
// ParseBoardConfig reject the whole file.
std::optional<bool> ParseSwitch(std::string_view text) {
  if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
  if (text == "0" || text == "off" || text == "no" || text == "false") return false;
  return std::nullopt;
}

// Owns a descriptor; holds an flock while a Locked lives.
class Locked {
 public:
  // Blocks until the lock is granted, retrying whenever a signal interrupts the wait.
  Locked(int fd, int operation) : fd_(fd) { while (::flock(fd_, operation) != 0 && errno == EINTR) {} }
  // Unlocks but leaves the descriptor open; each caller closes it itself once the Locked's scope
  // has ended.
  ~Locked() { ::flock(fd_, LOCK_UN); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  int fd_;
};

// Temporary files are named <target>.tmp-<pid>, so a prefix match on "<target>.tmp-" finds those
// left by any process for that target.
constexpr char kTemporaryMark[] = ".tmp-";

// Replaces a board file by rename, so a reader (another process sharing the
// board) sees the old file or the new one whole. Writers of one board take
// turns on an flock of its folder; that also makes any temporary file found
// under the lock an orphan of a writer killed before its rename, removed
// here so that none pile up.
bool WriteFileAtomically(const fs::path& path, std::string_view content) {
  // The lock is taken on the folder rather than on the target, because each rename swaps the
  // target file itself out.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool written = false;
  {
    Locked held(folder, LOCK_EX);
    const std::string stalePrefix = path.filename().string() + kTemporaryMark;
    std::error_code ec;
    // If listing the folder fails, the sweep just stops, and any leftovers stay until a later
    // write.
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(stalePrefix)) ::unlink(it->path().c_str());
    }
    fs::path temporary = path;
    temporary += kTemporaryMark + std::to_string(::getpid());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      // Success is judged by the flush. The inner block closes the stream before the rename.
      written = static_cast<bool>(out.flush());
    }
    if (written) {
      fs::rename(temporary, path, ec);
      written = !ec;
    }
    // On any failure the temporary file is removed, and the target keeps its old content.
    if (!written) fs::remove(temporary, ec);
  }
  ::close(folder);
  return written;
}

}  // namespace

// Examples: block 3 is 0x1000 bytes at 0x3000, block 8 is 0x8000 bytes at 0x8000, and block 15 is
// 0x10000 bytes at 0x10000 + 6 * 0x10000 = 0x70000, ending exactly at kFlashSize.
EraseBlock EraseBlockAt(int block) {
  if (block < 8) return {static_cast<std::uint32_t>(block) * 0x1000, 0x1000};
  if (block == 8) return {0x8000, 0x8000};
  return {0x10000 + static_cast<std::uint32_t>(block - 9) * 0x10000, 0x10000};
}

// A block is included when it starts below size. So size 0x9000 gives blocks 0-8 (mask 0x1FF),
// because block 8 begins at 0x8000; size 0 gives 0.
std::uint32_t EraseMaskFor(std::uint32_t size) {
  std::uint32_t mask = 0;
  for (int block = 0; block < kEraseBlockCount; ++block) {
    if (EraseBlockAt(block).start < size) mask |= 1u << block;
  }
  return mask;
}

// Reads two hex digits at a time and steps over a dash at offsets 8, 13, 18 and 23. It then
// reverses the first three groups into the stored layout.
std::optional<Uuid> ParseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> inTextOrder{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    // Together with the length check, these fixed dash offsets enforce the 8-4-4-4-12 shape: a
    // missing dash fails here, and a dash anywhere else fails the hex check.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = base::HexDigitValue(text[i]);
    const int low = base::HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    inTextOrder[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  // Example: text beginning 00112233-4455-6677- is stored as 33 22 11 00 55 44 77 66, followed by
  // bytes 8..15 unchanged.
  Uuid uuid = inTextOrder;
  std::reverse(uuid.begin(), uuid.begin() + 4);
  std::reverse(uuid.begin() + 4, uuid.begin() + 6);
  std::reverse(uuid.begin() + 6, uuid.begin() + 8);
  return uuid;
}

// Undoes the reversals of ParseUuid, so formatting a parsed text gives that text back in
// lowercase.
std::string FormatUuid(const Uuid& uuid) {
  Uuid inTextOrder = uuid;
  std::reverse(inTextOrder.begin(), inTextOrder.begin() + 4);
  std::reverse(inTextOrder.begin() + 4, inTextOrder.begin() + 6);
  std::reverse(inTextOrder.begin() + 6, inTextOrder.begin() + 8);
  std::string text;
  char hex[3];
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02x", inTextOrder[i]);
    text += hex;
  }
  return text;
}

Uuid RandomUuid() {
  std::random_device device;
  Uuid uuid;
  for (auto& byte : uuid) byte = static_cast<std::uint8_t>(device());
  // Version 4 and the RFC 4122 variant, in the stored layout (byte 7 is the
  // high byte of the third group).
  uuid[7] = static_cast<std::uint8_t>((uuid[7] & 0x0F) | 0x40);
  // Byte 8 needs no reordering, because the last eight bytes are stored in text order.
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

// Writes every key that ParseBoardConfig understands, so the output parses back to the same
// configuration.
std::string FormatBoardConfig(const BoardConfig& config) {
  char line[64];
  std::string text = "# Simulated Q4170 board (see usbq4170-board --help).\n";
  std::snprintf(line, sizeof line, "interface_type = 0x%08X\n", config.interfaceType);
  text += line;
  std::snprintf(line, sizeof line, "hardware_code = 0x%08X\n", config.hardwareCode);
  text += line;
  text += "uuid = " + FormatUuid(config.uuid) + "\n";
  text += "# Fault switches: 1 on, 0 off.\n";
  auto add = [&](const char* name, bool on) { text += std::string(name) + " = " + (on ? "1" : "0") + "\n"; };
  add("no_answer", config.faults.noAnswer);
  add("echo_fails", config.faults.echoFails);
  add("lan_open_fails", config.faults.lanOpenFails);
  add("corrupt_writes", config.faults.corruptWrites);
  add("read_fails", config.faults.readFails);
  text += "failing_echo_tests = " + std::to_string(config.faults.failingEchoTests) + "\n";
  return text;
}

// Blank lines and lines starting with # are skipped; every other line must be key = value with a
// known key. A later duplicate key overwrites an earlier one. Fault keys may be left out and keep
// their defaults, but interface_type, hardware_code and uuid must each appear.
std::optional<BoardConfig> ParseBoardConfig(std::string_view text) {
  BoardConfig config;
  bool haveType = false, haveCode = false, haveUuid = false;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = Trim(text.substr(0, newline));
    // The last line needs no newline: the rest becomes empty and the loop ends.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key == "interface_type") {
      auto number = ParseNumber(value);
      if (!number) return std::nullopt;
      config.interfaceType = *number;
      haveType = true;
    } else if (key == "hardware_code") {
      auto number = ParseNumber(value);
      if (!number) return std::nullopt;
      config.hardwareCode = *number;
      haveCode = true;
    } else if (key == "uuid") {
      auto uuid = ParseUuid(value);
      if (!uuid) return std::nullopt;
      config.uuid = *uuid;
      haveUuid = true;
    } else if (key == "failing_echo_tests") {
      auto number = ParseNumber(value);
      if (!number) return std::nullopt;
      config.faults.failingEchoTests = *number;
    } else {
      // An unknown key gets a null target and is rejected in the same check as a bad switch value.
      bool* target = key == "no_answer"        ? &config.faults.noAnswer
                     : key == "echo_fails"     ? &config.faults.echoFails
                     : key == "lan_open_fails" ? &config.faults.lanOpenFails
                     : key == "corrupt_writes" ? &config.faults.corruptWrites
                     : key == "read_fails"     ? &config.faults.readFails
                                               : nullptr;
      auto on = ParseSwitch(value);
      if (!target || !on) return std::nullopt;
      *target = *on;
    }
  }
  if (!haveType || !haveCode || !haveUuid) return std::nullopt;
  return config;
}

// An empty USBQ4170_SIM_DIR counts as unset, and XDG_STATE_HOME is used only when it is an
// absolute path. Without HOME, the password entry's home directory stands in, and failing that
// "/".
fs::path BoardsFolder(bool* isDefault) {
  if (const char* chosen = std::getenv("USBQ4170_SIM_DIR"); chosen && *chosen) {
    if (isDefault) *isDefault = false;
    return chosen;
  }
  if (isDefault) *isDefault = true;
  fs::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* entry = ::getpwuid(::getuid());
      home = entry ? entry->pw_dir : "/";
    }
    state = fs::path(home) / ".local" / "state";
  }
  return state / "brindlemar" / "usbq4170";
}

// A missing or unreadable folder gives an empty list rather than an error. All entries share one
// parent, so sorting the paths sorts by board name.
std::vector<fs::path> ListBoards(const fs::path& folder) {
  std::vector<fs::path> boards;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::is_regular_file(it->path() / kConfigFile, ec)) boards.push_back(it->path());
  }
  std::sort(boards.begin(), boards.end());
  return boards;
}

// A NUL is refused because the name reaches system calls as a C string, which would end at it.
bool IsValidBoardName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Layout: bytes 0-1 are zero, bytes 20-23 hold the number little-endian, bytes 24-55 the name and
// bytes 56-87 the maker. Each text is zero-padded and cut at 32 bytes, with no terminator when
// full; the other bytes stay 0xFF. For example, number 1 is stored as 01 00 00 00, and -1 as FF FF
// FF FF.
std::array<std::uint8_t, kProductInfoRecordSize> EncodeProductInfo(std::string_view name, std::string_view maker,
                                                                   std::int32_t number) {
  std::array<std::uint8_t, kProductInfoRecordSize> record;
  record.fill(kErased);
  record[0] = record[1] = 0;  // marks a valid record
  const auto value = static_cast<std::uint32_t>(number);
  for (int i = 0; i < 4; ++i) record[20 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  auto put = [&](std::size_t offset, std::string_view text) {
    std::fill(record.begin() + offset, record.begin() + offset + 32, 0);
    std::memcpy(record.data() + offset, text.data(), std::min<std::size_t>(text.size(), 32));
  };
  put(24, name);
  put(56, maker);
  return record;
}

bool CreateBoard(const fs::path& folder, const BoardConfig& config, const BoardContents& contents) {
  // mkdir fails on a folder that already exists, so two creators never fill the same board.
  if (::mkdir(folder.c_str(), 0777) != 0) return false;
  std::vector<std::uint8_t> flash(kFlashSize, kErased);
  // The product-information record is written only when the name or the maker is non-empty;
  // otherwise that area stays erased.
  if (!contents.productName.empty() || !contents.maker.empty()) {
    auto record = EncodeProductInfo(contents.productName, contents.maker, contents.productNumber);
    std::copy(record.begin(), record.end(), flash.begin() + kProductInfoStart);
  }
  if (contents.writeFirmwareInfo) {
    std::uint8_t* info = flash.data() + kFirmwareInfoAddress;
    std::fill(info, info + 12, 0);
    // The hardware code is stored big-endian at bytes 4-7, unlike the little-endian product
    // number, so 0x80010001 becomes 80 01 00 01. Bytes 0-3 and 8 are zero, and the three version
    // bytes fill bytes 9-11.
    for (int i = 0; i < 4; ++i) info[4 + i] = static_cast<std::uint8_t>(config.hardwareCode >> (24 - 8 * i));
    std::copy(contents.firmwareVersion.begin(), contents.firmwareVersion.end(), info + 9);
  }
  const std::string_view image(reinterpret_cast<const char*>(flash.data()), flash.size());
  // The configuration comes last: a folder without it is not yet a board.
  return WriteFileAtomically(folder / kFlashFile, image) && WriteBoardConfig(folder, config);
}

// Failures to make the folder, the lock file or the board are not reported.
void EnsureDefaultBoard(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  // Serialise first uses, so two programs started together make one board.
  int lock = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return;
  {
    Locked held(lock, LOCK_EX);
    // This check runs under the lock, so a second process waiting here sees the board the first
    // one made and does nothing.
    if (ListBoards(folder).empty()) {
      BoardConfig config;
      config.uuid = RandomUuid();
      fs::remove_all(folder / "default", ec);  // a half-made board of an interrupted first use
      CreateBoard(folder / "default", config, BoardContents{});
    }
  }
  ::close(lock);
}

// A missing file and a damaged one both give nullopt.
std::optional<BoardConfig> ReadBoardConfig(const fs::path& folder) {
  std::ifstream in(folder / kConfigFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseBoardConfig(text.str());
}

bool WriteBoardConfig(const fs::path& folder, const BoardConfig& config) {
  return WriteFileAtomically(folder / kConfigFile, FormatBoardConfig(config));
}

// A missing log file gives a built-in message, so a LAN-open fault always has some text to report.
std::string LanErrorLog(const fs::path& folder) {
  std::ifstream in(folder / kLanErrorLogFile, std::ios::binary);
  if (!in) return "LAN connection failed: the board did not answer the flash-mode request.\n";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<Flash> Flash::Open(const fs::path& folder) {
  int fd = ::open((folder / kFlashFile).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return Flash(fd);
}

bool Flash::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
  // Written as address > size and length > size - address so that neither test can overflow. At
  // address 0x7FFF0, for example, at most 0x10 bytes pass.
  if (address > kFlashSize || out.size() > kFlashSize - address) return false;
  Locked held(fd_.get(), LOCK_SH);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // a short file: the rest is erased flash
    done += static_cast<std::size_t>(n);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), kErased);
  return true;
}

namespace {

// Loops over partial writes. A write of zero bytes counts as a failure, so the loop cannot spin
// without progress.
bool WriteAt(int fd, std::uint32_t address, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    address += static_cast<std::uint32_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Reads the current cells, ANDs in the new bytes and writes them back, so bits only go from 1 to
// 0: programming 0x0F over 0xF0 leaves 0x00, and only Erase restores 0xFF. With corrupt set, 0xFF
// programmed onto erased flash gives 0xFE. One exclusive lock covers the whole read-modify-write,
// so no other process's write lands in between.
bool Flash::Program(std::uint32_t address, std::span<const std::uint8_t> data, bool corrupt) {
  if (address > kFlashSize || data.size() > kFlashSize - address) return false;
  std::vector<std::uint8_t> cells(data.size());
  Locked held(fd_.get(), LOCK_EX);
  std::size_t done = 0;
  while (done < cells.size()) {
    ssize_t n = ::pread(fd_.get(), cells.data() + done, cells.size() - done, static_cast<off_t>(address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(done), cells.end(), kErased);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint8_t wanted = corrupt ? static_cast<std::uint8_t>(data[i] ^ 0x01) : data[i];
    cells[i] &= wanted;
  }
  return WriteAt(fd_.get(), address, cells.data(), cells.size());
}

// Writes 0xFF over exactly the given range without widening it to erase-block boundaries; writing
// past the end of a short file extends it.
bool Flash::Erase(std::uint32_t address, std::uint32_t size) {
  if (address > kFlashSize || size > kFlashSize - address) return false;
  std::vector<std::uint8_t> erased(size, kErased);
  Locked held(fd_.get(), LOCK_EX);
  return WriteAt(fd_.get(), address, erased.data(), erased.size());
}

}  // namespace usbq4170
