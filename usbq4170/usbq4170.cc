// The stand-in driver library: the USBQ_ calls over simulated board folders.
// Each call re-reads the board's configuration when the file changed, so
// fault switches set with usbq4170-board act on open handles at once.
#include "qcommon/usbq4170.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "board.h"
#include "board_program.h"

namespace usbq4170 {
namespace {

namespace fs = std::filesystem;

// The flag bits of an open call that choose interface types.
constexpr std::uint32_t kInterfaceBits = USBQ_IF_USB | USBQ_IF_LAN | USBQ_IF_USB_HS;
// Read-write areas 0 to 15 are valid; a higher number is an invalid parameter.
constexpr std::uint32_t kReadWriteAreaCount = 16;
constexpr std::uint32_t kIdentityArea = 7;

// One open handle.
class OpenBoard {
 public:
  // Stamps board.conf at open, so config() reloads only after the file changes. If stat fails, the
  // stamp stays zeroed and the first config() call that finds the file reloads it.
  OpenBoard(fs::path folder, Flash flash, BoardConfig config, bool flashMode, bool openedOverLan)
      : folder_(std::move(folder)), flash_(std::move(flash)), config_(config), flashMode_(flashMode),
        openedOverLan_(openedOverLan) {
    StampOfConfig(&configStamp_);
  }

  // Calls on one board run one at a time.
  std::mutex& mutex() { return mutex_; }
  const fs::path& folder() const { return folder_; }
  Flash& flash() { return flash_; }
  bool flashMode() const { return flashMode_; }
  bool openedOverLan() const { return openedOverLan_; }
  // Counts the echo tests of this open, for the failing_echo_tests switch.
  std::uint32_t CountEchoTest() { return ++echoTests_; }

  // The configuration as the file holds it now; the last good one when the
  // file is being rewritten or was damaged.
  const BoardConfig& config() {
    // Compares inode, size and modification time down to nanoseconds. A file replaced by rename
    // gets a new inode, so it is caught even with an equal size and time.
    struct stat now {};
    if (StampOfConfig(&now) &&
        (now.st_ino != configStamp_.st_ino || now.st_size != configStamp_.st_size ||
         now.st_mtim.tv_sec != configStamp_.st_mtim.tv_sec || now.st_mtim.tv_nsec != configStamp_.st_mtim.tv_nsec)) {
      // If the fresh read fails, the old stamp is kept, so the next call tries again.
      if (auto fresh = ReadBoardConfig(folder_)) {
        config_ = *fresh;
        configStamp_ = now;
      }
    }
    return config_;
  }

 private:
  bool StampOfConfig(struct stat* stamp) const { return ::stat((folder_ / "board.conf").c_str(), stamp) == 0; }

  std::mutex mutex_;
  fs::path folder_;
  Flash flash_;
  BoardConfig config_;
  struct stat configStamp_ {};
  bool flashMode_;
  bool openedOverLan_;
  // Counted per handle, so every open starts again at zero.
  std::uint32_t echoTests_ = 0;
};

// Maps handle numbers to open boards. The shared_ptr keeps a board alive for a call that found it
// even after Close removes it from the table.
class HandleTable {
 public:
  USBQ_HANDLE Add(std::shared_ptr<OpenBoard> board) {
    std::lock_guard lock(mutex_);
    // Handles are not reused soon, so a stale handle fails rather than
    // reaching another board.
    do {
      // Skips 0, the handle value every failed open leaves, and after a wrap also skips numbers
      // still in use.
      ++next_;
    } while (next_ == 0 || boards_.count(next_));
    boards_[next_] = std::move(board);
    return next_;
  }
  std::shared_ptr<OpenBoard> Find(USBQ_HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = boards_.find(handle);
    return it == boards_.end() ? nullptr : it->second;
  }
  std::shared_ptr<OpenBoard> Remove(USBQ_HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = boards_.find(handle);
    if (it == boards_.end()) return nullptr;
    auto board = std::move(it->second);
    boards_.erase(it);
    return board;
  }

 private:
  std::mutex mutex_;
  std::map<USBQ_HANDLE, std::shared_ptr<OpenBoard>> boards_;
  USBQ_HANDLE next_ = 0;
};

// Built on first use, with initialisation the language makes thread-safe.
HandleTable& Handles() {
  static HandleTable table;  // never destroyed before the last call: function-local
  return table;
}

std::vector<fs::path> BoardsToTry() {
  bool isDefault = false;
  fs::path folder = BoardsFolder(&isDefault);
  // EnsureDefaultBoard is called only for the default folder, never for one named explicitly.
  if (isDefault) EnsureDefaultBoard(folder);
  return ListBoards(folder);
}

// Opens the first board of `folders` that answers and passes `wanted`.
template <typename Wanted>
std::shared_ptr<OpenBoard> OpenFirst(const std::vector<fs::path>& folders, bool flashMode, bool overLan,
                                     Wanted wanted) {
  // Skips boards with an unreadable config, with the no-answer switch on, refused by wanted, or
  // whose flash cannot be opened; the first remaining board wins. wanted runs before the flash is
  // opened.
  for (const fs::path& folder : folders) {
    auto config = ReadBoardConfig(folder);
    if (!config || config->faults.noAnswer || !wanted(folder, *config)) continue;
    auto flash = Flash::Open(folder);
    if (!flash) continue;
    return std::make_shared<OpenBoard>(folder, std::move(*flash), *config, flashMode, overLan);
  }
  return nullptr;
}

// Runs `body` on the open board of `handle` under its lock; the ABI's
// guard: no exception leaves the library.
template <typename Body>
USBQ_STATUS WithBoard(USBQ_HANDLE handle, Body body) {
  // The table lock is released by Find before the board lock is taken, so a long call on one board
  // does not block calls on other handles.
  try {
    auto board = Handles().Find(handle);
    if (!board) return USBQ_INVALID_HANDLE;
    std::lock_guard lock(board->mutex());
    return body(*board);
  } catch (...) {
    return USBQ_IO_ERROR;
  }
}

// The common checks of the flash-mode calls.
USBQ_STATUS FlashModeAnswer(OpenBoard& board) {
  // A wrong mode is reported before a silent board. Callers return any nonzero status from this at
  // once, so the pattern depends on USBQ_OK being the only zero status.
  if (!board.flashMode()) return USBQ_WRONG_MODE;
  if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
  return USBQ_OK;
}

USBQ_STATUS ReadFlash(OpenBoard& board, std::uint32_t address, void* buffer, std::uint32_t length) {
  if (!buffer) return USBQ_INVALID_PARAMETER;
  // A silent board times out before the read-failure switch is checked.
  if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
  if (board.config().faults.readFails) return USBQ_IO_ERROR;
  return board.flash().Read(address, {static_cast<std::uint8_t*>(buffer), length}) ? USBQ_OK
                                                                                  : USBQ_INVALID_PARAMETER;
}

USBQ_STATUS ProgramFlash(OpenBoard& board, std::uint32_t address, const void* data, std::uint32_t length) {
  // A null pointer is accepted only with length 0.
  if (!data && length > 0) return USBQ_INVALID_PARAMETER;
  if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
  const bool corrupt = board.config().faults.corruptWrites;
  // The corrupt-writes switch is passed to Flash::Program; a false result becomes
  // USBQ_INVALID_PARAMETER.
  return board.flash().Program(address, {static_cast<const std::uint8_t*>(data), length}, corrupt)
             ? USBQ_OK
             : USBQ_INVALID_PARAMETER;
}

// Truncates to USBQ_LAN_ERROR_LOG_SIZE - 1 bytes and always NUL-terminates; a null errorLog is
// skipped.
void CopyLog(char* errorLog, std::string_view text) {
  if (!errorLog) return;
  const std::size_t n = std::min<std::size_t>(text.size(), USBQ_LAN_ERROR_LOG_SIZE - 1);
  std::memcpy(errorLog, text.data(), n);
  errorLog[n] = '\0';
}

// SetMain and SetCommand: the address the program runs from; 0 stops it.
template <typename Change>
USBQ_STATUS ChangeProgramState(USBQ_HANDLE handle, const char* name, uint32_t address, Change change) {
  // Logs the call even if the write later fails, for example "set-main 0x00001000". It then reads,
  // changes and writes back the state file, so the address that change does not touch is kept.
  return WithBoard(handle, [&](OpenBoard& board) {
    if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
    char line[64];
    std::snprintf(line, sizeof line, "%s 0x%08X", name, address);
    LogAtfCall(board.folder(), line);
    ProgramState state = ReadProgramState(board.folder());
    change(state, address);
    return WriteProgramState(board.folder(), state) ? USBQ_OK : USBQ_IO_ERROR;
  });
}

}  // namespace
}  // namespace usbq4170

using namespace usbq4170;

extern "C" {

// The handle is zeroed right after the null check, so it is 0 on every later failure. A board
// matches when its type shares a bit with the flags, so flags with no interface bits match
// nothing. A null boardName accepts any board folder.
USBQ_STATUS USBQ_OpenA(USBQ_HANDLE* handle, const char* boardName, uint32_t flags) {
  if (!handle) return USBQ_INVALID_PARAMETER;
  *handle = 0;
  try {
    if (boardName && !IsValidBoardName(boardName)) return USBQ_DEVICE_NOT_FOUND;
    const std::uint32_t types = flags & kInterfaceBits;
    auto board = OpenFirst(BoardsToTry(), (flags & USBQ_OPEN_FLASH_MODE) != 0, false,
                           [&](const fs::path& folder, const BoardConfig& config) {
                             return (config.interfaceType & types) != 0 &&
                                    (!boardName || folder.filename() == boardName);
                           });
    if (!board) return USBQ_DEVICE_NOT_FOUND;
    *handle = Handles().Add(std::move(board));
    return USBQ_OK;
  } catch (...) {
    return USBQ_IO_ERROR;
  }
}

// Needs no lock and no answer from the board; a flash-mode handle closes without a log line.
USBQ_STATUS USBQ_Close(USBQ_HANDLE handle) {
  auto board = Handles().Remove(handle);
  if (!board) return USBQ_INVALID_HANDLE;
  // A normal-mode handle is an application's (ATF) session: its end belongs in the call log.
  if (!board->flashMode()) LogAtfCall(board->folder(), "close");
  return USBQ_OK;
}

// An invalid handle gives type 0, because the status from WithBoard is dropped.
uint32_t USBQ_GetIFType(USBQ_HANDLE handle) {
  std::uint32_t type = 0;
  WithBoard(handle, [&](OpenBoard& board) {
    type = board.config().interfaceType;
    return USBQ_OK;
  });
  return type;
}

// Only checks that the handle is known; the timeouts themselves are not used.
USBQ_STATUS USBQ_SetTimeouts(USBQ_HANDLE handle, uint32_t, uint32_t) {
  return WithBoard(handle, [](OpenBoard&) { return USBQ_OK; });
}

USBQ_STATUS USBQ_FlshEchoTest(USBQ_HANDLE handle) {
  return WithBoard(handle, [](OpenBoard& board) {
    if (USBQ_STATUS rc = FlashModeAnswer(board)) return rc;
    const BoardFaults& faults = board.config().faults;
    // Counts only after FlashModeAnswer passes, so timeouts from a silent board do not use up the
    // failing tests.
    const bool failsThisOne = board.CountEchoTest() <= faults.failingEchoTests;
    return faults.echoFails || failsThisOne ? USBQ_TIMEOUT : USBQ_OK;
  });
}

// Needs no handle: the mask depends on the image size alone.
uint32_t USBQ_FlshGetEraseBlk(uint32_t imageSize) { return EraseMaskFor(imageSize); }

// Bit n of the mask selects EraseBlockAt(n); bits at or above kEraseBlockCount are ignored. The
// first failure stops the loop, and blocks already erased stay erased.
USBQ_STATUS USBQ_FlshErase(USBQ_HANDLE handle, uint32_t blockMask) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (USBQ_STATUS rc = FlashModeAnswer(board)) return rc;
    for (int block = 0; block < kEraseBlockCount; ++block) {
      if (!(blockMask & (1u << block))) continue;
      EraseBlock range = EraseBlockAt(block);
      if (!board.flash().Erase(range.start, range.size)) return USBQ_IO_ERROR;
    }
    return USBQ_OK;
  });
}

USBQ_STATUS USBQ_FlshWrite(USBQ_HANDLE handle, uint32_t address, const void* data, uint32_t length) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (USBQ_STATUS rc = FlashModeAnswer(board)) return rc;
    return ProgramFlash(board, address, data, length);
  });
}

USBQ_STATUS USBQ_FlshRead(USBQ_HANDLE handle, uint32_t address, void* buffer) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (USBQ_STATUS rc = FlashModeAnswer(board)) return rc;
    // Flash mode always reads a fixed USBQ_FLASH_READ_UNIT bytes.
    return ReadFlash(board, address, buffer, USBQ_FLASH_READ_UNIT);
  });
}

USBQ_STATUS USBQ_FlshReadRWArea(USBQ_HANDLE handle, uint32_t area, void* buffer) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (USBQ_STATUS rc = FlashModeAnswer(board)) return rc;
    if (!buffer || area >= kReadWriteAreaCount) return USBQ_INVALID_PARAMETER;
    if (board.config().faults.readFails) return USBQ_IO_ERROR;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Every area reads as erased except the identity area, which gets four zero bytes and then the
    // UUID bytes.
    std::memset(bytes, kErased, USBQ_RW_AREA_SIZE);
    if (area == kIdentityArea) {
      std::memset(bytes, 0, 4);
      const Uuid& uuid = board.config().uuid;
      std::copy(uuid.begin(), uuid.end(), bytes + 4);
    }
    return USBQ_OK;
  });
}

USBQ_STATUS USBQ_FlshReadHwVersion(USBQ_HANDLE handle, uint32_t* hardwareCode) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (USBQ_STATUS rc = FlashModeAnswer(board)) return rc;
    if (!hardwareCode) return USBQ_INVALID_PARAMETER;
    if (board.config().faults.readFails) return USBQ_IO_ERROR;
    *hardwareCode = board.config().hardwareCode;
    return USBQ_OK;
  });
}

// Only LAN-type boards are tried. A board with lan-open-fails is refused, and the first such
// board's error-log text is kept. If nothing opens, that text is returned with USBQ_TIMEOUT, or a
// generic text with USBQ_DEVICE_NOT_FOUND when no board failed that way.
USBQ_STATUS USBQ_FlshOpenLan(USBQ_HANDLE* handle, USBQ_LAN_RECORD* record, uint32_t, char* errorLog) {
  if (!handle || !record) return USBQ_INVALID_PARAMETER;
  *handle = 0;
  try {
    std::string failureLog;
    auto board = OpenFirst(BoardsToTry(), true, true, [&](const fs::path& folder, const BoardConfig& config) {
      if (config.interfaceType != USBQ_IF_LAN) return false;
      if (config.faults.lanOpenFails) {
        if (failureLog.empty()) failureLog = LanErrorLog(folder);
        return false;
      }
      return true;
    });
    if (!board) {
      if (failureLog.empty()) {
        CopyLog(errorLog, "LAN connection failed: no LAN board answered the flash-mode request.\n");
        return USBQ_DEVICE_NOT_FOUND;
      }
      CopyLog(errorLog, failureLog);
      return USBQ_TIMEOUT;
    }
    // Where a board would keep the address it was given; a tool shows it.
    char text[INET_ADDRSTRLEN] = "dhcp";
    // An address of 0 is stored as "dhcp"; any other is written in dotted form by inet_ntop, which
    // reads its bytes in network order.
    if (record->address != 0) ::inet_ntop(AF_INET, &record->address, text, sizeof text);
    // A failure to write lan-address is ignored; the open still succeeds.
    if (FILE* file = std::fopen((board->folder() / "lan-address").c_str(), "w")) {
      std::fprintf(file, "%s\n", text);
      std::fclose(file);
    }
    *handle = Handles().Add(std::move(board));
    return USBQ_OK;
  } catch (...) {
    CopyLog(errorLog, "LAN connection failed: out of memory.\n");
    return USBQ_IO_ERROR;
  }
}

// Removes any known handle, whatever its mode, and writes no log line.
USBQ_STATUS USBQ_FlshCloseLan(USBQ_HANDLE handle, USBQ_LAN_RECORD*) {
  return Handles().Remove(handle) ? USBQ_OK : USBQ_INVALID_HANDLE;
}

// Normal-mode access: no flash-mode check, and the caller chooses the length.
USBQ_STATUS USBQ_FlashRead(USBQ_HANDLE handle, uint32_t address, void* buffer, uint32_t length) {
  return WithBoard(handle, [&](OpenBoard& board) { return ReadFlash(board, address, buffer, length); });
}

USBQ_STATUS USBQ_FlashWrite(USBQ_HANDLE handle, uint32_t address, const void* data, uint32_t length) {
  return WithBoard(handle, [&](OpenBoard& board) { return ProgramFlash(board, address, data, length); });
}

USBQ_STATUS USBQ_FlashEraseBlk(USBQ_HANDLE handle, uint32_t block) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
    if (block >= 8) return USBQ_INVALID_PARAMETER;  // only blocks 0-7 are 4 KiB
    // Block n covers USBQ_SMALL_BLOCK_SIZE bytes starting at n * USBQ_SMALL_BLOCK_SIZE.
    return board.flash().Erase(block * USBQ_SMALL_BLOCK_SIZE, USBQ_SMALL_BLOCK_SIZE) ? USBQ_OK : USBQ_IO_ERROR;
  });
}

// Needs no board. A file that cannot be loaded gives USBQ_FILE_ERROR, a malformed one gives
// USBQ_ATF_INVALID, and otherwise the caller's buffer receives all 96 bytes.
USBQ_STATUS USBQ_ATFGetInfo(const char* atfPath, void* record96) {
  if (!atfPath || !record96) return USBQ_INVALID_PARAMETER;
  try {
    auto loaded = appforge::LoadAtfFile(atfPath);
    if (!loaded) return USBQ_FILE_ERROR;
    if (!loaded->read.file) return USBQ_ATF_INVALID;
    const auto record = EncodeAtfInfoRecord(loaded->read.file->header);
    std::memcpy(record96, record.data(), record.size());
    return USBQ_OK;
  } catch (...) {
    return USBQ_IO_ERROR;
  }
}

USBQ_STATUS USBQ_ATFDownload(USBQ_HANDLE handle, const char* atfPath, uint32_t) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (!atfPath) return USBQ_INVALID_PARAMETER;
    if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
    const CheckedAtfFile file = CheckAtfFile(atfPath);
    // Every attempt is logged, for example "download ok" or "download refused: unknown ATF type".
    LogAtfCall(board.folder(), std::string("download ") + (file.check == DownloadCheck::Ok ? "ok" : "refused: ") +
                                   (file.check == DownloadCheck::Ok ? "" : std::string(DownloadCheckText(file.check))));
    switch (file.check) {
      case DownloadCheck::Ok: return StoreProgram(board.folder(), file) ? USBQ_OK : USBQ_IO_ERROR;
      // Only an unreadable file is a file error; every other refusal is USBQ_ATF_INVALID.
      case DownloadCheck::Unreadable: return USBQ_FILE_ERROR;
      default: return USBQ_ATF_INVALID;
    }
  });
}

// Logs the call before deciding whether the program answers. The answer is queued in the outbox
// for USBQ_Read, and the last two parameters are not used.
USBQ_STATUS USBQ_ATFUserCommand(USBQ_HANDLE handle, uint32_t command, uint32_t parameter1, uint32_t parameter2,
                                uint32_t, uint32_t) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
    char line[96];
    std::snprintf(line, sizeof line, "user-command 0x%08X 0x%08X 0x%08X", command, parameter1, parameter2);
    LogAtfCall(board.folder(), line);
    // Only a stored program with a command handler, while that handler runs, answers.
    const auto program = StoredProgramHeader(board.folder());
    if (!program || program->commandHandler == 0 || ReadProgramState(board.folder()).commandHandler == 0) {
      return USBQ_ATF_NOT_RUNNING;
    }
    return QueueBoardBytes(board.folder(), UserCommandAnswer(command, parameter1, parameter2)) ? USBQ_OK
                                                                                              : USBQ_IO_ERROR;
  });
}

// Both setters go through ChangeProgramState; an address of 0 stops that part of the program.
USBQ_STATUS USBQ_ATFSetMain(USBQ_HANDLE handle, uint32_t address) {
  return ChangeProgramState(handle, "set-main", address, [](ProgramState& s, uint32_t a) { s.mainFunction = a; });
}

USBQ_STATUS USBQ_ATFSetCommand(USBQ_HANDLE handle, uint32_t address) {
  return ChangeProgramState(handle, "set-command", address, [](ProgramState& s, uint32_t a) { s.commandHandler = a; });
}

USBQ_STATUS USBQ_GetQueueStatus(USBQ_HANDLE handle, uint32_t* count) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (!count) return USBQ_INVALID_PARAMETER;
    *count = 0;
    if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
    *count = WaitingBoardBytes(board.folder());
    return USBQ_OK;
  });
}

// Moves up to length bytes out of the outbox. A read-fails board leaves the bytes queued, and
// length 0 with a null buffer succeeds with count 0.
USBQ_STATUS USBQ_Read(USBQ_HANDLE handle, void* buffer, uint32_t length, uint32_t* count) {
  return WithBoard(handle, [&](OpenBoard& board) {
    if (!count) return USBQ_INVALID_PARAMETER;
    *count = 0;
    if (!buffer && length > 0) return USBQ_INVALID_PARAMETER;
    if (board.config().faults.noAnswer) return USBQ_TIMEOUT;
    if (board.config().faults.readFails) return USBQ_IO_ERROR;
    const std::vector<std::uint8_t> bytes = TakeBoardBytes(board.folder(), length);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    *count = static_cast<uint32_t>(bytes.size());
    return USBQ_OK;
  });
}

}  // extern "C"
