// The tool's commands, each given what the command line said. They throw
// UsageError or Failure (failure.h); output goes to stdout, progress and
// messages to stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "progress.h"

namespace kdrxtool {

struct Session {
  std::optional<std::uint32_t> timeoutMs;  // transfer time-outs after the open
  bool json = false;
  ProgressStyle progress = ProgressStyle::kAuto;
};

void ListBoards(const Session& session, bool lan, bool usb);
void ShowInfo(const Session& session, const std::string& target);

enum class Memory { kCodeFlash, kDataFlash };
enum class EraseMode { kTouched, kAll, kNone };

struct WriteRequest {
  std::string target, file;
  std::optional<std::uint32_t> address;
  EraseMode erase = EraseMode::kTouched;
  bool verify = true;
};
void FlashWrite(const Session& session, Memory memory, const WriteRequest& request);

struct Range {
  std::optional<std::uint32_t> address, size;  // none: the whole area
};
void FlashRead(const Session& session, Memory memory, const std::string& target, const std::string& file,
               const Range& range);
void FlashErase(const Session& session, Memory memory, const std::string& target, const Range& range);
void FlashBlank(const Session& session, Memory memory, const std::string& target, const Range& range);

void MemRead(const Session& session, const std::string& target, std::uint32_t address, std::uint32_t size,
             const std::string& file, std::uint32_t access);
void MemWrite(const Session& session, const std::string& target, std::uint32_t address, const std::string& file,
              const std::string& hex, std::uint32_t access);

struct EventRequest {
  std::string target;
  std::uint32_t mask = 1;
  std::uint32_t message = 0x8001;
  std::vector<std::string> ad;  // "I:REFERENCE:WIDTH"
  std::optional<std::uint64_t> count;
};
void WatchEvents(const Session& session, const EventRequest& request);

// Writes `bytes` to `path` through a temporary file in the same folder,
// renamed over `path` only once everything is written.
void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace kdrxtool
