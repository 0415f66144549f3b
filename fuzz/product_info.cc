// The product-information record a Q4170 board hands over, as the product
// dialog reads it: decoded, its texts converted from the locale's charset.
// fuzz-link: qcommon_core
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "product_info.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t record[qcommon::kProductInfoRecordSize];
  std::memset(record, 0xFF, sizeof record);
  std::memcpy(record, data, std::min(size, sizeof record));
  const std::span<const std::uint8_t, qcommon::kProductInfoRecordSize> view(record);
  if (!qcommon::IsWrittenProductInfo(view)) return 0;
  const qcommon::ProductInfo info = qcommon::DecodeProductInfo(view);
  if (info.productName.size() > 32 || info.maker.size() > 32) std::abort();
  (void)qcommon::LocaleToUtf16(info.productName);
  (void)qcommon::LocaleToUtf16(info.maker);
  return 0;
}
