// Fuzz target of the ATF library's readers of outside input: the link map
// reader and the ATF file reader get the same bytes. The input is copied
// into a buffer of exactly its size, so that the address sanitizer sees
// any read past its end.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "appforge/atf_format.h"
#include "appforge/link_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::istringstream map(std::string(reinterpret_cast<const char*>(data), size));
    appforge::AtfHeader header;
    std::vector<appforge::AtfSegment> table(appforge::kAtfMaxSegments);
    const int rc = appforge::ReadLinkMap(map, header, table);
    if (rc == appforge::kMapOk && (header.count > table.size() || header.programTop == 0)) __builtin_trap();
  }
  {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto read = appforge::ReadAtfFile(bytes);
    if (read.file) {
      for (std::size_t i = 0; i < read.file->header.count; ++i) (void)read.file->Segment(i);
      (void)appforge::AtfChecksum(read.file->data.first(read.file->header.imageSize));
    }
  }
  return 0;
}
