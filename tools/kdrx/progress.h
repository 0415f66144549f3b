// Progress of long transfers: a bar on a terminal (percent, bytes per
// second, time left), one JSON object a line for scripts, or nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kdrxtool {

enum class ProgressStyle { kAuto, kBar, kJson, kNone };

class Progress {
 public:
  // kAuto: the bar when stderr is a terminal, else nothing.
  explicit Progress(ProgressStyle style);

  // A new phase ("erase", "write", "verify", "read") of `total` bytes, or
  // of another unit ("blocks" for an erase).
  void Begin(const std::string& phase, std::uint64_t total, const char* unit = "bytes");
  // `done` of them are done.
  void Update(std::uint64_t done);
  // The phase is over (a bar ends its line).
  void End();

  // The library's progress callback; context is a Progress* and the phase
  // offset is added by the caller through Offset.
  static void OnUnit(void* context, std::uint32_t unitAddress, std::uint32_t bytesDone, std::uint32_t bytesTotal);
  // Bytes done by earlier transfers of the same phase (several runs).
  void Offset(std::uint64_t bytes) { offset_ = bytes; }

 private:
  void Draw(bool final);

  ProgressStyle style_;
  std::string phase_;
  const char* unit_ = "bytes";
  std::uint64_t total_ = 0, done_ = 0, offset_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool active_ = false;
};

}  // namespace kdrxtool
