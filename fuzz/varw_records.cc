// A settings-variable block of a Q4170 board as qcommon reads it: the walk
// over its VARW records and the data of the last one. The first two input
// bytes are the variable's identifier, the rest the block (erased beyond).
// fuzz-link: qcommon_core
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "varw.h"

namespace varw = qcommon::varw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto identifier = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  std::vector<std::uint8_t> block(varw::kBlockSize, varw::kErased);
  std::memcpy(block.data(), data + 2, std::min(size - 2, block.size()));
  const varw::Walk walk = varw::WalkRecords(block, identifier);
  if (walk.failure) return 0;
  if (walk.freeOffset > varw::kBlockSize) std::abort();
  if (walk.lastRecord) {
    if (*walk.lastRecord >= walk.freeOffset) std::abort();
    const auto record = varw::RecordData(block, *walk.lastRecord);
    if (record.data() < block.data() || record.data() + record.size() > block.data() + block.size()) std::abort();
    // What the next write would put after it must fit or be refused, never overrun.
    if (record.size() <= varw::kLargestData) {
      const auto rebuilt = varw::BuildRecord(identifier, record);
      if (rebuilt.size() != varw::RecordLength(record.size())) std::abort();
    }
  }
  return 0;
}
