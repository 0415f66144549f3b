// Records the size of every send() the code under test makes. The test
// binary is linked with -Wl,--wrap=send: the real send still runs.
#pragma once

#include <cstddef>
#include <vector>

namespace kdrx::testing {

void StartRecordingSends(int socket);
std::vector<std::size_t> RecordedSends();

}  // namespace kdrx::testing
