/*
 * One std::minstd_rand behind a mutex, so any thread may seed or draw; each draw is reduced modulo
 * 32768.
 */
#include "platform/random.h"

#include <mutex>
#include <random>

namespace kdrx::platform {
namespace {
std::mutex mutex;
std::minstd_rand generator;
}  // namespace

void SeedRandom(std::uint32_t seed) {
  std::lock_guard lock(mutex);
  generator.seed(seed);
}

int DrawRandom() {
  std::lock_guard lock(mutex);
  return static_cast<int>(generator() % 32768u);
}

}  // namespace kdrx::platform
