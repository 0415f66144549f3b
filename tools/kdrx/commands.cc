/*
 * Carries out kdrx's commands: listing boards, showing a board's info, writing, reading, erasing
 * and blank-testing code and data flash, raw memory reads and writes, and watching events. Most
 * commands check their arguments and files before Open, so usage errors appear without touching a
 * board. Open parses the target and applies the session's time-outs. Work then runs in fixed-size
 * pieces reported through Progress, and results go out as JSON or text. Code-flash work sits
 * inside a Programming object that starts and finishes flash programming on every path. Event
 * watching creates a queue and monitoring after the board, so they are torn down before it closes.
 */
#include "commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/number.h"
#include "board.h"
#include "failure.h"
#include "image.h"
#include "text.h"

namespace kdrxtool {

namespace {

using nlohmann::json;

// ---- The two flash areas ----------------------------------------------------

constexpr std::uint64_t kCodeFlashFirst = 0xFFF80000;
// End is exclusive and needs 64 bits: 2^32 − 0xFFF80000 gives 512 KiB of code flash.
constexpr std::uint64_t kCodeFlashEnd = 0x100000000;
constexpr std::uint64_t kDataFlashFirst = 0x00100000;
// 32 KiB of data flash, 0x8000 / 0x800 = 16 blocks, numbered from 38 (DB00) to 53.
constexpr std::uint64_t kDataFlashEnd = 0x00108000;
constexpr std::uint32_t kDataFlashBlockSize = 0x800;
constexpr std::int32_t kFirstDataFlashBlock = 38;
// The data-flash blocks an application may erase and write: DB00..DB05 and
// DB08..DB09 (the rest holds the board's own records).
constexpr std::array<std::int32_t, 8> kWritableDataFlashBlocks = {38, 39, 40, 41, 42, 43, 46, 47};
// Code flash: EB00..EB07 are 4 KiB from the top, EB08..EB37 16 KiB below;
// block number n is EB(37 - n).
constexpr std::int32_t kLastCodeFlashBlock = 37;

// first is inclusive and end exclusive. unit is the write granularity in bytes, used for alignment
// checks, unit counts and flash-write size checks.
struct Area {
  const char* name;
  std::uint64_t first, end;
  std::uint32_t unit;
};
constexpr Area kCodeArea{"code flash", kCodeFlashFirst, kCodeFlashEnd, 256};
constexpr Area kDataArea{"data flash", kDataFlashFirst, kDataFlashEnd, 128};
// Any memory other than code flash is treated as data flash.
const Area& AreaOf(Memory memory) { return memory == Memory::kCodeFlash ? kCodeArea : kDataArea; }

// Data flash: 0x00101000 gives 38 + 0x1000/0x800 = 40 (DB02). Code flash counts back from the top,
// and the −1 keeps a block's lowest byte inside it. 0xFFFFF000 is 4096 from the top, so eb = 0 and
// the block is 37 (EB00). 0xFFFF4000 is 49152 from the top, so eb = 8 + 16383/16384 = 8 and the
// block is 29. 0xFFF80000 gives eb = 8 + 491519/16384 = 37, block 0.
std::int32_t BlockOf(Memory memory, std::uint64_t address) {
  if (memory == Memory::kDataFlash)
    return kFirstDataFlashBlock + static_cast<std::int32_t>((address - kDataFlashFirst) / kDataFlashBlockSize);
  const std::uint64_t fromTop = kCodeFlashEnd - address;  // 1 .. 512 KiB
  const std::uint64_t eb = fromTop <= 8 * 4096 ? (fromTop - 1) / 4096 : 8 + (fromTop - 8 * 4096 - 1) / 16384;
  return kLastCodeFlashBlock - static_cast<std::int32_t>(eb);
}

// Turns a block number back into the user's name: code block 37 is "EB00", data block 46 is
// "DB08".
std::string BlockName(Memory memory, std::int32_t block) {
  char text[16];
  if (memory == Memory::kCodeFlash)
    std::snprintf(text, sizeof text, "EB%02d", kLastCodeFlashBlock - block);
  else
    std::snprintf(text, sizeof text, "DB%02d", block - kFirstDataFlashBlock);
  return text;
}

// The range a read, erase or blank test covers, checked against the area.
std::pair<std::uint64_t, std::uint64_t> Resolve(Memory memory, const Range& range) {
  const Area& area = AreaOf(memory);
  const std::uint64_t first = range.address.value_or(area.first);
  const std::uint64_t size = range.size.value_or(first < area.end ? area.end - first : 0);
  if (first < area.first || first >= area.end || size == 0 || first + size > area.end)
    throw UsageError(std::string("the range lies outside ") + area.name + " (" + Hex32(static_cast<std::uint32_t>(area.first)) +
                     ".." + Hex32(static_cast<std::uint32_t>(area.end - 1)) + ")");
  if (first % area.unit || size % area.unit)
    throw UsageError("address and size must be multiples of " + std::to_string(area.unit) + " in " + area.name);
  return {first, size};
}

// ---- Board sessions -------------------------------------------------------------

std::unique_ptr<Board> Open(const Session& session, const std::string& targetText) {
  const Target target = ParseTarget(targetText);
  auto board = std::make_unique<Board>(target);
  // Applied only when the session gives a time-out, and the same value goes to both parameters.
  if (session.timeoutMs) Check(KD_RX_SetTimeouts(board->handle(), *session.timeoutMs, *session.timeoutMs), "cannot set the time-outs");
  return board;
}

// Flash programming is opened on the board for code-flash work (a user-boot
// open did that already) and closed again on every path.
class Programming {
 public:
  // A board opened in user-boot mode is not started again.
  explicit Programming(const Board& board) : board_(board) {
    if (!board.userBoot()) Check(KD_RX_FLASH_Start(board.handle()), "cannot start flash programming");
  }
  // Finishes silently if Finish was never called, for example when an exception unwinds past it.
  ~Programming() {
    if (!finished_) KD_RX_FLASH_Finish(board_.handle());
  }
  // finished_ is set before the call, so a Finish that throws is not repeated by the destructor.
  void Finish() {
    finished_ = true;
    Check(KD_RX_FLASH_Finish(board_.handle()), "cannot finish flash programming");
  }

 private:
  const Board& board_;
  bool finished_ = false;
};

// Erases one block per call, in ascending block order, and counts progress in blocks. Code and
// data flash use different erase calls.
void EraseBlocks(const Board& board, Memory memory, const std::set<std::int32_t>& blocks, Progress& progress) {
  progress.Begin("erase", blocks.size(), "blocks");
  std::uint64_t done = 0;
  for (std::int32_t block : blocks) {
    const KD_STATUS status = memory == Memory::kCodeFlash ? KD_RX_FLASH_Erase(board.handle(), 0, block, 1)
                                                          : KD_RX_EraseDataFlash(board.handle(), block, 1);
    Check(status, "cannot erase block " + BlockName(memory, block));
    progress.Update(++done);
  }
  progress.End();
}

// Data flash of a running board moves in 128-byte commands; a few of them
// per call keep the progress display moving.
constexpr std::uint32_t kDataFlashChunk = 1024;

// offset places this run within the whole transfer, so progress keeps counting across runs. Code
// flash goes in one call with a per-unit callback. Data flash goes in 1024-byte pieces: a
// 2500-byte run is written as 1024, 1024 and 452 bytes, with progress at offset+1024, +2048 and
// +2500.
void WriteRun(const Board& board, Memory memory, std::uint32_t address, const std::vector<std::uint8_t>& bytes,
              Progress& progress, std::uint64_t offset) {
  progress.Offset(offset);
  if (memory == Memory::kCodeFlash) {
    Check(KD_RX_FLASH_WriteDataWithProgress(board.handle(), address, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                            &Progress::OnUnit, &progress),
          "cannot write code flash at " + Hex32(address));
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kDataFlashChunk) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kDataFlashChunk, bytes.size() - at));
    const auto unitAddress = static_cast<std::uint32_t>(address + at);
    Check(KD_RX_WriteDataIntoDataFlash(board.handle(), unitAddress, bytes.data() + at, n),
          "cannot write data flash at " + Hex32(unitAddress));
    progress.Update(offset + at + n);
  }
}

// The same splitting as WriteRun. The caller sizes bytes, and that size sets how much is read.
void ReadRun(const Board& board, Memory memory, std::uint32_t address, std::vector<std::uint8_t>& bytes,
             Progress& progress, std::uint64_t offset) {
  progress.Offset(offset);
  if (memory == Memory::kCodeFlash) {
    Check(KD_RX_FLASH_ReadDataWithProgress(board.handle(), address, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                           &Progress::OnUnit, &progress),
          "cannot read code flash at " + Hex32(address));
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kDataFlashChunk) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kDataFlashChunk, bytes.size() - at));
    const auto unitAddress = static_cast<std::uint32_t>(address + at);
    Check(KD_RX_ReadDataFromDataFlash(board.handle(), unitAddress, bytes.data() + at, n),
          "cannot read data flash at " + Hex32(unitAddress));
    progress.Update(offset + at + n);
  }
}

// A JSON progress stream also gets a JSON result, so text never mixes into it. The flush sends the
// line out at once even when stdout is a pipe.
void PrintResult(const Session& session, const json& result, const std::string& text) {
  if (session.json || session.progress == ProgressStyle::kJson)
    std::printf("%s\n", result.dump().c_str());
  else
    std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

// ---- Files ------------------------------------------------------------------------

void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary sits in the target's own folder so the rename stays on one file system and
  // replaces the file in one step. "/x" uses "/"; a bare name uses ".".
  std::string folder = ".";
  if (auto slash = path.rfind('/'); slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string temporary = folder + "/.kdrx-XXXXXX";
  // mkstemp fills in the X's of the buffer in place, which is why the string's mutable data() is
  // passed.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw Failure("cannot create a file in " + folder + ": " + std::strerror(errno));
  bool ok = true;
  std::size_t written = 0;
  // Short writes are continued and EINTR retried. A zero-byte write ends the loop as a failure.
  while (ok && written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // Keeps the write loop's errno before umask and the calls below can change it.
  const int error = errno;
  // The file takes the usual permissions of a new file, not mkstemp's 0600.
  const mode_t mask = umask(0);
  umask(mask);
  // fsync comes before the rename so the data is on disk before the name points to it.
  ok = ok && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  // close runs even when an earlier step failed, so the descriptor is never leaked.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    // On any failure the temporary is removed, and an existing file at path is left as it was.
    const int failure = ok ? errno : error;
    unlink(temporary.c_str());
    throw Failure("cannot write " + path + ": " + std::strerror(failure));
  }
}

// ---- list, info ----------------------------------------------------------------------

void ListBoards(const Session& session, bool lan, bool usb) {
  // Giving neither flag means both.
  if (!lan && !usb) lan = usb = true;
  json boards = json::array();
  std::string text;
  // Two calls. The first, with a null buffer, returns the length; for LAN its KD_UPDATE_LIST runs
  // the search. The second fills the buffer with that flag cleared, so the search is not repeated.
  // A length of 0 means there is nothing to list.
  auto listOne = [&](std::uint32_t flags, const char* kind, const char* key) {
    std::uint32_t count = 0, length = 0;
    Check(KD_RX_ListDevicesA(&count, nullptr, &length, flags), std::string("cannot list the ") + kind + " boards");
    if (length == 0) return;
    std::string buffer(length, '\0');
    Check(KD_RX_ListDevicesA(&count, buffer.data(), &length, flags & ~KD_UPDATE_LIST),
          std::string("cannot list the ") + kind + " boards");
    // c_str() stops at the first NUL, and the stream then splits the ids on whitespace.
    std::istringstream words(buffer.c_str());
    for (std::string id; words >> id;) {
      boards.push_back({{"interface", kind}, {key, id}, {"target", std::string(kind) + ":" + id}});
      text += std::string(kind) + "  " + id + "\n";
    }
  };
  // USB boards are listed before LAN boards.
  if (usb) listOne(KD_IF_USB, "usb", "serial");
  if (lan) listOne(KD_IF_LAN | KD_UPDATE_LIST, "lan", "address");
  if (session.json)
    std::printf("%s\n", json{{"boards", boards}}.dump().c_str());
  else
    std::fputs(text.empty() ? "no boards found\n" : text.c_str(), stdout);
}

namespace {

const char* ModeName(std::uint16_t mode) {
  switch (mode) {
    case KD_MODE_NORMAL: return "normal";
    case KD_MODE_FLASH: return "flash";
    case KD_MODE_USER_BOOT: return "user-boot";
    default: return "unknown";
  }
}

// The product information record lives as a record log in blocks 48..49 of
// data flash: the product type at 16, the device number (big-endian) at 32.
constexpr std::int32_t kProductInfoBlock = 48;
constexpr std::int32_t kProductInfoBlocks = 2;

}  // namespace

// Version, mode and hardware status must all be read, or the command fails. The serial is read
// only on USB and simply left out if it cannot be read. A missing product record does not fail the
// command; it is reported as null with the status name.
void ShowInfo(const Session& session, const std::string& targetText) {
  auto board = Open(session, targetText);
  KD_HANDLE h = board->handle();
  std::uint32_t version = 0, hardware = 0;
  std::uint16_t mode = 0;
  Check(KD_RX_GetFirmwareVersion(h, &version), "cannot read the firmware version");
  Check(KD_RX_GetOperationMode(h, &mode), "cannot read the operation mode");
  Check(KD_RX_GetHardwareStatus(h, &hardware), "cannot read the hardware status");
  json info = {{"target", targetText},
               {"interface", board->usb() ? "usb" : "lan"},
               {"user_boot", board->userBoot()},
               {"firmware_version", version},
               {"mode", ModeName(mode)},
               {"mode_code", mode},
               {"hardware_status", hardware}};
  if (board->usb()) {
    // Zero-initialised, so the text ends in a NUL.
    char serial[9] = {};
    if (KD_USB_ReadSerialA(KD_RX_GetKDUHandle(h), serial) == KD_OK) info["serial"] = serial;
  }
  std::array<std::uint8_t, 128> record{};
  const KD_STATUS recordStatus = KD_RX_DFlashSysRead(h, kProductInfoBlock, kProductInfoBlocks, record.data());
  if (recordStatus == KD_OK) {
    // Big-endian: the bytes 00 00 01 02 give 258.
    const std::uint32_t number = std::uint32_t{record[32]} << 24 | std::uint32_t{record[33]} << 16 |
                                 std::uint32_t{record[34]} << 8 | record[35];
    info["product_info"] = {{"product_type", ProductTypeText(&record[16])}, {"device_number", number}};
  } else {
    info["product_info"] = nullptr;
    info["product_info_status"] = KD_RX_StatusName(recordStatus);
  }
  if (session.json) {
    // Indented output, unlike the single-line JSON of the other commands.
    std::printf("%s\n", info.dump(2).c_str());
    return;
  }
  std::printf("%-18s%s\n", "target", targetText.c_str());
  std::printf("%-18s%s%s\n", "interface", board->usb() ? "USB" : "LAN", board->userBoot() ? " (user boot)" : "");
  if (info.contains("serial")) std::printf("%-18s%s\n", "serial", info["serial"].get<std::string>().c_str());
  std::printf("%-18s%s\n", "firmware version", Hex32(version).c_str());
  std::printf("%-18s%s (0x%04X)\n", "mode", ModeName(mode), mode);
  std::printf("%-18s%s\n", "hardware status", Hex32(hardware).c_str());
  if (recordStatus == KD_OK) {
    std::printf("%-18s%s\n", "product type", info["product_info"]["product_type"].get<std::string>().c_str());
    std::printf("%-18s%u\n", "device number", info["product_info"]["device_number"].get<std::uint32_t>());
  } else {
    std::printf("%-18s(none: %s)\n", "product info", KD_RX_StatusName(recordStatus));
  }
}

// ---- flash and dflash -------------------------------------------------------------------

void FlashWrite(const Session& session, Memory memory, const WriteRequest& request) {
  const Area& area = AreaOf(memory);
  const UnitImage image = LoadImage(request.file, request.address, area.unit);
  // Units are kept in address order, so the first and last give the image's span. highest is the
  // exclusive end of the last unit.
  const std::uint64_t lowest = image.units.begin()->first;
  const std::uint64_t highest = image.units.rbegin()->first + area.unit;
  if (lowest < area.first || highest > area.end)
    throw Failure(request.file + " has data outside " + area.name + " (" + Hex32(static_cast<std::uint32_t>(area.first)) +
                  ".." + Hex32(static_cast<std::uint32_t>(area.end - 1)) + "), from " +
                  Hex32(static_cast<std::uint32_t>(lowest)) + " to " + Hex32(static_cast<std::uint32_t>(highest - 1)));
  // Every unit is checked before the board is opened. 0x00102000 falls in block 42 (DB04) and is
  // allowed; 0x00103000 falls in block 44 (DB06) and is refused.
  if (memory == Memory::kDataFlash) {
    for (const auto& unit : image.units) {
      const std::int32_t block = BlockOf(memory, unit.first);
      if (std::find(kWritableDataFlashBlocks.begin(), kWritableDataFlashBlocks.end(), block) ==
          kWritableDataFlashBlocks.end())
        throw Failure(request.file + " has data in " + BlockName(memory, block) + " (" +
                      Hex32(static_cast<std::uint32_t>(unit.first)) +
                      "), which holds the board's own records: DB00-DB05 and DB08-DB09 may be written");
    }
  }
  std::set<std::int32_t> blocks;
  // kTouched erases only the blocks the image touches. kAll erases code blocks 0..37 or the
  // writable data blocks. Any other mode erases nothing.
  if (request.erase == EraseMode::kTouched) {
    for (const auto& unit : image.units) blocks.insert(BlockOf(memory, unit.first));
  } else if (request.erase == EraseMode::kAll) {
    if (memory == Memory::kCodeFlash)
      for (std::int32_t b = 0; b <= kLastCodeFlashBlock; ++b) blocks.insert(b);
    else
      blocks.insert(kWritableDataFlashBlocks.begin(), kWritableDataFlashBlocks.end());
  }

  auto board = Open(session, request.target);
  Progress progress(session.progress);
  // Only code flash is bracketed by flash programming; data flash is written directly.
  std::optional<Programming> programming;
  if (memory == Memory::kCodeFlash) programming.emplace(*board);
  if (!blocks.empty()) EraseBlocks(*board, memory, blocks, progress);

  const auto runs = image.Runs();
  progress.Begin("write", image.bytes());
  std::uint64_t done = 0;
  // done carries the bytes already written, so progress runs 0..image.bytes() across all runs.
  for (const auto& [address, bytes] : runs) {
    WriteRun(*board, memory, address, bytes, progress, done);
    done += bytes.size();
  }
  progress.End();

  if (request.verify) {
    progress.Begin("verify", image.bytes());
    done = 0;
    for (const auto& [address, bytes] : runs) {
      std::vector<std::uint8_t> back(bytes.size());
      ReadRun(*board, memory, address, back, progress, done);
      // back has the same length as bytes, so mismatch finds the first differing byte.
      const auto [mine, theirs] = std::mismatch(bytes.begin(), bytes.end(), back.begin());
      if (mine != bytes.end()) {
        // Progress is closed before the throw so the display ends cleanly.
        progress.End();
        const auto at = static_cast<std::uint32_t>(address + (mine - bytes.begin()));
        char detail[64];
        std::snprintf(detail, sizeof detail, ": wrote 0x%02X, read back 0x%02X", *mine, *theirs);
        throw Failure("verify failed at " + Hex32(at) + detail,
                      std::nullopt, request.erase == EraseMode::kNone ? "the flash there was not erased (--erase none)" : "");
      }
      done += bytes.size();
    }
    progress.End();
  }
  // Reached only when writing and verification have succeeded. On a throw, the destructor finishes
  // programming without a check.
  if (programming) programming->Finish();
  json result = {{"result", "ok"},           {"bytes", image.bytes()}, {"units", image.units.size()},
                 {"erased_blocks", blocks.size()}, {"verified", request.verify}};
  PrintResult(session, result,
              "wrote " + std::to_string(image.bytes()) + " bytes (" + std::to_string(image.units.size()) + " units of " +
                  std::to_string(area.unit) + ") to " + area.name + ", " + std::to_string(blocks.size()) +
                  " blocks erased" + (request.verify ? ", verified" : ", not verified"));
}

// The whole range is read into memory first. The file is written only after a complete read, so a
// failed read leaves no file behind.
void FlashRead(const Session& session, Memory memory, const std::string& target, const std::string& file,
               const Range& range) {
  const auto [first, size] = Resolve(memory, range);
  auto board = Open(session, target);
  Progress progress(session.progress);
  std::vector<std::uint8_t> bytes(size);
  progress.Begin("read", size);
  ReadRun(*board, memory, static_cast<std::uint32_t>(first), bytes, progress, 0);
  progress.End();
  WriteFileAtomically(file, bytes);
  PrintResult(session, {{"result", "ok"}, {"address", first}, {"bytes", size}, {"file", file}},
              "read " + std::to_string(size) + " bytes from " + Hex32(static_cast<std::uint32_t>(first)) + " into " + file);
}

void FlashErase(const Session& session, Memory memory, const std::string& target, const Range& range) {
  std::set<std::int32_t> blocks;
  // With neither address nor size, data flash erases only the writable blocks. Otherwise the range
  // is resolved, which for code flash with no range is the whole area.
  if (!range.address && !range.size && memory == Memory::kDataFlash) {
    blocks.insert(kWritableDataFlashBlocks.begin(), kWritableDataFlashBlocks.end());
  } else {
    const auto [first, size] = Resolve(memory, range);
    // Each unit's block is collected and the set removes repeats. Erasing covers whole blocks: a
    // 128-byte range at 0x00100000 erases all of DB00, 2 KiB.
    for (std::uint64_t a = first; a < first + size; a += AreaOf(memory).unit) blocks.insert(BlockOf(memory, a));
  }
  auto board = Open(session, target);
  Progress progress(session.progress);
  std::optional<Programming> programming;
  if (memory == Memory::kCodeFlash) programming.emplace(*board);
  EraseBlocks(*board, memory, blocks, progress);
  if (programming) programming->Finish();
  std::string names;
  for (std::int32_t b : blocks) names += (names.empty() ? "" : " ") + BlockName(memory, b);
  PrintResult(session, {{"result", "ok"}, {"erased_blocks", blocks.size()}}, "erased " + names);
}

void FlashBlank(const Session& session, Memory memory, const std::string& target, const Range& range) {
  const auto [first, size] = Resolve(memory, range);
  auto board = Open(session, target);
  Progress progress(session.progress);
  const std::uint32_t unit = AreaOf(memory).unit;
  json programmed = json::array();
  if (memory == Memory::kCodeFlash) {
    // Code flash has no blank test of its own: erased flash reads 0xFF.
    std::vector<std::uint8_t> bytes(size);
    progress.Begin("read", size);
    ReadRun(*board, memory, static_cast<std::uint32_t>(first), bytes, progress, 0);
    progress.End();
    for (std::uint64_t at = 0; at < size; at += unit)
      if (std::any_of(bytes.begin() + at, bytes.begin() + at + unit, [](std::uint8_t b) { return b != 0xFF; }))
        programmed.push_back(first + at);
  } else {
    progress.Begin("check", size);
    for (std::uint64_t at = 0; at < size; at += unit) {
      std::uint16_t blank = 0;
      const auto address = static_cast<std::uint32_t>(first + at);
      Check(KD_RX_CheckBlankInDataFlash(board->handle(), address, &blank), "cannot test data flash at " + Hex32(address));
      // Any answer other than 1 is counted as a programmed unit.
      if (blank != 1) programmed.push_back(address);
      progress.Update(at + unit);
    }
    progress.End();
  }
  // The text reports the count out of size/unit units and the first programmed address.
  std::string text = programmed.empty() ? "blank" : "not blank: " + std::to_string(programmed.size()) + " of " +
                                                        std::to_string(size / unit) + " units hold data, the first at " +
                                                        Hex32(programmed[0].get<std::uint32_t>());
  PrintResult(session, {{"blank", programmed.empty()}, {"address", first}, {"bytes", size}, {"programmed_units", programmed}},
              text);
}

// ---- mem --------------------------------------------------------------------------------------

namespace {

// One memory command carries at most 64 KiB; half of it keeps the Size field
// clear of its 16-bit limit.
constexpr std::uint32_t kMemoryChunk = 0x8000;

// Whitespace is removed and a lower-case "0x" prefix dropped, so "0x de ad" gives the bytes DE AD.
// An empty result is refused.
std::vector<std::uint8_t> ParseHex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.rfind("0x", 0) == 0) digits.erase(0, 2);
  auto bytes = base::ParseHexBytes(digits);
  if (!bytes || bytes->empty())
    throw UsageError("bad --hex '" + text + "': give an even number of hexadecimal digits");
  return *bytes;
}

}  // namespace

void MemRead(const Session& session, const std::string& target, std::uint32_t address, std::uint32_t size,
             const std::string& file, std::uint32_t access) {
  // The end is computed in 64 bits: address 0xFFFFFFF0 with size 0x20 is refused rather than
  // wrapping.
  if (size == 0) throw UsageError("--size must not be 0");
  if (std::uint64_t{address} + size > 0x100000000ull) throw UsageError("the range runs past the end of the address space");
  auto board = Open(session, target);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t at = 0; at < size; at += kMemoryChunk) {
    const std::uint32_t n = std::min(kMemoryChunk, size - at);
    Check(KD_RX_ReadData(board->handle(), address + at, bytes.data() + at, n, access), "cannot read memory at " + Hex32(address + at));
  }
  // When a file is given, output appears only with --json; the text mode prints nothing.
  if (!file.empty()) {
    WriteFileAtomically(file, bytes);
    if (session.json) std::printf("%s\n", json{{"result", "ok"}, {"address", address}, {"bytes", size}, {"file", file}}.dump().c_str());
    return;
  }
  if (session.json) {
    std::string hex;
    char pair[3];
    // The JSON hex string uses lower-case digits, two per byte.
    for (std::uint8_t b : bytes) std::snprintf(pair, sizeof pair, "%02x", b), hex += pair;
    std::printf("%s\n", json{{"address", address}, {"bytes", size}, {"hex", hex}}.dump().c_str());
    return;
  }
  for (std::uint32_t at = 0; at < size; at += 16) {
    std::printf("%08X ", address + at);
    std::string ascii;
    for (std::uint32_t i = at; i < std::min(size, at + 16); ++i) {
      std::printf(" %02X", bytes[i]);
      ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    }
    // Pads a short last line so the ASCII column lines up. With size 20, the second line holds 4
    // bytes and gets 3 × 12 = 36 spaces.
    std::printf("%*s  %s\n", static_cast<int>(3 * (16 - std::min<std::uint32_t>(16, size - at))), "", ascii.c_str());
  }
}

void MemWrite(const Session& session, const std::string& target, std::uint32_t address, const std::string& file,
              const std::string& hex, std::uint32_t access) {
  // Exactly one of FILE and --hex must be given.
  if (file.empty() == hex.empty()) throw UsageError("give either a FILE or --hex");
  std::vector<std::uint8_t> bytes;
  if (!hex.empty()) {
    bytes = ParseHex(hex);
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read " + file + ": " + std::strerror(errno));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file is refused, as empty --hex is in ParseHex.
    if (bytes.empty()) throw Failure(file + " is empty");
  }
  if (std::uint64_t{address} + bytes.size() > 0x100000000ull) throw UsageError("the data run past the end of the address space");
  auto board = Open(session, target);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t at = 0; at < size; at += kMemoryChunk) {
    const std::uint32_t n = std::min(kMemoryChunk, size - at);
    Check(KD_RX_WriteData(board->handle(), address + at, bytes.data() + at, n, access), "cannot write memory at " + Hex32(address + at));
  }
  PrintResult(session, {{"result", "ok"}, {"address", address}, {"bytes", size}},
              "wrote " + std::to_string(size) + " bytes at " + Hex32(address));
}

// ---- events --------------------------------------------------------------------------------------

namespace {

class Queue {
 public:
  // Creates the queue that monitoring sends its messages to; the destructor destroys it.
  Queue() { Check(KD_MQ_Create(&id_), "cannot create a message queue"); }
  ~Queue() { KD_MQ_Destroy(id_); }
  std::uint32_t id() const { return id_; }

 private:
  std::uint32_t id_ = 0;
};

// Stops monitoring before the board is closed, whatever ends the watch.
class Monitoring {
 public:
  // Passing null parameters in the destructor switches monitoring off.
  Monitoring(KD_HANDLE handle, const KD_EVENT_PARAM& param) : handle_(handle) {
    Check(KD_RX_EVENT_SetMonitoring(handle, &param, nullptr), "cannot start event monitoring");
  }
  ~Monitoring() { KD_RX_EVENT_SetMonitoring(handle_, nullptr, nullptr); }

 private:
  KD_HANDLE handle_;
};

// UTC time in ISO 8601 with milliseconds. The milliseconds are the epoch count modulo 1000, for
// example "…T12:34:56.789Z".
std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

}  // namespace

void WatchEvents(const Session& session, const EventRequest& request) {
  KD_EVENT_PARAM param{};
  param.eventMessage = request.message;
  param.enableMask = request.mask;
  for (const std::string& item : request.ad) {
    unsigned channel = 0;
    int reference = 0, width = 0;
    char tail = 0;
    // A fourth conversion (%c) catches trailing text, so only exactly three fields pass. "2:100:5"
    // sets ad[2] = 100, adCmp[2] = 5 and mask bit 0x40.
    if (std::sscanf(item.c_str(), "%u:%d:%d%c", &channel, &reference, &width, &tail) != 3 || channel > 3)
      throw UsageError("bad --ad '" + item + "': give CHANNEL:REFERENCE:WIDTH, channel 0..3");
    param.ad[channel] = reference;
    param.adCmp[channel] = width;
    param.enableMask |= 0x10u << channel;
  }
  // The --ad bits have already been added, so --ad alone enables events.
  if (param.enableMask == 0) throw UsageError("--mask 0 enables no event");
  // A count of 0 returns before anything is opened.
  if (request.count && *request.count == 0) return;

  // Ctrl-C and SIGTERM end the watch through the same poll as the events,
  // so monitoring is switched off and the board closed before the exit.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked, so SIGINT and SIGTERM reach the process only through the signalfd instead of ending
  // it at once.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) throw Failure(std::string("cannot watch for Ctrl-C: ") + std::strerror(errno));
  // Closes the signalfd on every exit. Declared before the board, it is closed after the board.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{signalFd};

  auto board = Open(session, request.target);
  Queue queue;
  // Monitoring sends its messages to this queue.
  param.targetThread = queue.id();
  Monitoring monitoring(board->handle(), param);
  if (!session.json) {
    std::fprintf(stderr, "watching events of %s (Ctrl-C ends)\n", request.target.c_str());
  }
  std::uint64_t seen = 0;
  // Waits on the queue's descriptor and the signalfd together, with no time limit.
  pollfd fds[2] = {{KD_MQ_GetFd(queue.id()), POLLIN, 0}, {signalFd, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure(std::string("cannot wait for events: ") + std::strerror(errno));
    }
    KD_MESSAGE m;
    // Takes every waiting message without blocking before looking at the signal. Reaching the
    // requested count returns from inside this loop.
    while (KD_MQ_Take(queue.id(), &m, 0) == KD_OK) {
      if (session.json) {
        std::printf("%s\n", json{{"time", Now()}, {"message", m.message}, {"wparam", m.wParam}, {"lparam", m.lParam}}.dump().c_str());
      } else {
        std::printf("%s  message=0x%04X  wparam=0x%08X  lparam=0x%08X\n", Now().c_str(), m.message, m.wParam, m.lParam);
      }
      std::fflush(stdout);
      if (request.count && ++seen >= *request.count) return;
    }
    // A signal ends the watch only after the pending events are printed. Returning runs the
    // destructors: monitoring stops, then the queue, the board and the signalfd close.
    if (fds[1].revents & POLLIN) return;
  }
}

}  // namespace kdrxtool
