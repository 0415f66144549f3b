/*
 * Writes prefixed lines to stderr under one mutex, so concurrent Log calls never mix their lines;
 * LogVerbose passes a line on only while the atomic flag is set.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace rxsim {
namespace {

std::atomic<bool> verbose{false};
std::mutex stderrMutex;

}  // namespace

void SetVerboseLogging(bool on) { verbose = on; }

void Log(const std::string& line) {
  std::lock_guard lock(stderrMutex);
  std::fprintf(stderr, "rxsim: %s\n", line.c_str());
}

void LogVerbose(const std::string& line) {
  if (verbose) Log(line);
}

}  // namespace rxsim
