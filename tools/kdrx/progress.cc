/*
 * Tracks one phase of a transfer at a time and shows it as a bar on stderr that redraws itself in
 * place, as one JSON object per line on stdout, or not at all. Begin resets the counters and the
 * clock and draws at once. Update stores the count and redraws at most once per kInterval, except
 * that reaching the total always redraws. End draws one last time, with the elapsed time in place
 * of the time left. OnUnit adapts a library callback and adds the offset set through Offset, so
 * several runs of one phase add up. Draw works out rate, time left and percent from done_, total_
 * and start_.
 */
#include "progress.h"

#include <unistd.h>

#include <string_view>

#include <nlohmann/json.hpp>

namespace kdrxtool {

namespace {

using Clock = std::chrono::steady_clock;

// Redrawing the bar (or writing a JSON line) more often than this costs
// time and tells nothing new.
constexpr auto kInterval = std::chrono::milliseconds(100);
// Characters in the bar, so each '#' stands for one thirtieth of the phase total.
constexpr int kBarWidth = 30;

// Any unit other than "bytes" is printed as a whole count per second under its own name. Bytes
// switch to MiB/s from 1 MiB/s up, so 1572864 gives "1.5 MiB/s" and 512000 gives "500.0 KiB/s".
std::string Rate(double bytesPerSecond, const char* unit) {
  char text[32];
  if (std::string_view(unit) != "bytes")
    std::snprintf(text, sizeof text, "%.0f %s/s", bytesPerSecond, unit);
  else if (bytesPerSecond >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
  return text;
}

// Rounds to whole seconds and prints minutes:seconds, so 125.6 becomes 126 and then "2:06".
// Minutes are not carried into hours.
std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

Progress::Progress(ProgressStyle style) : style_(style) {
  // kAuto is settled once here, so Update and Draw only ever see kBar, kJson or kNone.
  if (style_ == ProgressStyle::kAuto) style_ = isatty(STDERR_FILENO) ? ProgressStyle::kBar : ProgressStyle::kNone;
}

void Progress::Begin(const std::string& phase, std::uint64_t total, const char* unit) {
  phase_ = phase;
  unit_ = unit;
  total_ = total;
  // offset_ is cleared as well, so for the later runs of a phase Offset must be called after
  // Begin.
  done_ = offset_ = 0;
  start_ = lastDraw_ = Clock::now();
  active_ = true;
  Draw(false);
}

void Progress::Update(std::uint64_t done) {
  done_ = done;
  const auto now = Clock::now();
  if (style_ == ProgressStyle::kNone || (now - lastDraw_ < kInterval && done_ < total_)) return;
  lastDraw_ = now;
  Draw(false);
}

void Progress::End() {
  if (!active_) return;
  active_ = false;
  Draw(true);
}

// Only bytesDone is used; the address and the per-run total are ignored, because Begin already set
// the phase total.
void Progress::OnUnit(void* context, std::uint32_t, std::uint32_t bytesDone, std::uint32_t) {
  auto* self = static_cast<Progress*>(context);
  self->Update(self->offset_ + bytesDone);
}

void Progress::Draw(bool final) {
  if (style_ == ProgressStyle::kNone) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0.0;
  // Percent uses integer division, so 999 of 1000 shows 99 until the last unit is done. A zero
  // total counts as complete: 100% and a full bar.
  const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 100;
  if (style_ == ProgressStyle::kJson) {
    nlohmann::json line = {{"phase", phase_},     {"unit", unit_},           {"done", done_},
                           {"total", total_},     {"percent", percent},      {"per_second", static_cast<std::uint64_t>(rate)},
                           {"seconds_left", left}, {"finished", final}};
    // Each line is flushed at once so that a script reading stdout sees progress as it happens;
    // the bar goes to stderr instead.
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    return;
  }
  const int filled = total_ ? static_cast<int>(done_ * kBarWidth / total_) : kBarWidth;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  // \r returns to the start of the line, and ESC[K clears whatever a longer earlier draw left
  // behind. Only the final draw ends with a newline, so the next phase starts on a fresh line.
  std::fprintf(stderr, "\r%-6s [%s] %3d%%  %12s  %s %s\x1b[K%s", phase_.c_str(), bar.c_str(), percent,
               Rate(rate, unit_).c_str(), final ? "took" : "left", Duration(final ? elapsed : left).c_str(),
               final ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace kdrxtool
