// KD_RX.ini as kdrx reads it when it loads: the profile parser and every
// setting taken from it.
// fuzz-link: kdrx_settings
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ini_file.h"
#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kdrx::IniFile file = kdrx::IniFile::Parse(text);
  const kdrx::Settings settings = kdrx::ReadSettings(file);
  if (settings.maxDevice < kdrx::kMinimumDeviceCount || settings.usbDeviceIds.empty()) std::abort();
  // The profile rule of a number on its own, on every value the file has.
  (void)kdrx::ParseProfileInt(text);
  return 0;
}
