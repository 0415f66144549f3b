// What the test process holds — open descriptors and threads — counted from
// /proc, so a test can show that the library gave back everything it took.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace kdrx::testing {

inline std::size_t CountEntries(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Without the descriptor opendir holds while it counts.
inline std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd") - 1; }
inline std::size_t Threads() { return CountEntries("/proc/self/task"); }

struct Holdings {
  std::size_t descriptors;
  std::size_t threads;

  // ThreadSanitizer's run time starts a thread of its own with the
  // process's second thread: every count starts one beforehand.
  static Holdings Now() {
    std::thread([] {}).join();
    return {OpenDescriptors(), Threads()};
  }
  // A thread the library ends may take a moment to go: counts again for up
  // to two seconds until the process holds no more than expected. (A first
  // count may hold more: a thread of the test bed or of an earlier step can
  // still be ending then, so only more than before is a leak.)
  static Holdings Settled(const Holdings& expected) {
    Holdings now = Now();
    for (int i = 0; i < 200 && !now.AtMost(expected); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = Now();
    }
    return now;
  }
  bool AtMost(const Holdings& other) const { return descriptors <= other.descriptors && threads <= other.threads; }
};

}  // namespace kdrx::testing
