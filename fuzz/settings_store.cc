// qcommon's store file as a writer finds it: whatever parses is written out
// again, and what was written reads back as the same values.
// fuzz-link: qcommon_core
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qcommon::SettingsData parsed = qcommon::SettingsData::Parse(text);
  const std::string written = parsed.Format();
  const std::string rewritten = qcommon::SettingsData::Parse(written).Format();
  if (written != rewritten) std::abort();
  return 0;
}
