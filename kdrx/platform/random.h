// The process-wide pseudo-random generator (the C run time's rand() in the
// original design): packet ID seeds and the like. Not for secrets; those
// come from getrandom().
#pragma once

#include <cstdint>

namespace kdrx::platform {

void SeedRandom(std::uint32_t seed);
// 0..32767, as the run time's generator draws.
int DrawRandom();

}  // namespace kdrx::platform
