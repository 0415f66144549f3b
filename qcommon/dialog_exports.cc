// The dialog exports: connection settings and product information.
#include <array>
#include <cstring>

#include "dialogs/gui_scope.h"
#include "dialogs/option_dialog.h"
#include "dialogs/product_info_dialog.h"
#include "qcommon/qcommon.h"
#include "text.h"

namespace qcommon {
namespace {

constexpr std::uint32_t kProductInfoStart = 0x7000;
constexpr std::uint32_t kProductInfoRecordCount = 32;

// A text field of a record: up to its first zero byte or its end, in the
// locale's charset.
QString RecordText(const std::uint8_t* field, std::size_t size) {
  const auto* start = reinterpret_cast<const char*>(field);
  const std::string_view bytes(start, ::strnlen(start, size));
  if (auto wide = LocaleToUtf16(bytes)) {
    return QString::fromUtf16(wide->data(), static_cast<qsizetype>(wide->size()));
  }
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ShowOptionDialog(OptionDialogKind kind) {
  try {
    GuiScope gui;
    OptionDialog dialog(kind);
    dialog.exec();
  } catch (...) {
    // Nothing leaves the library; the settings stay as they were.
  }
}

}  // namespace
}  // namespace qcommon

using namespace qcommon;

extern "C" {

void Q4170_OptionDlg1(void) { ShowOptionDialog(OptionDialogKind::InterfacesAndAddresses); }

void Q4170_OptionDlg2(void) { ShowOptionDialog(OptionDialogKind::AddressesOnly); }

int32_t Q4170_ShowProductInfo(USBQ_HANDLE handle) {
  try {
    ProductInfoTexts texts;
    std::array<std::uint8_t, USBQ_FLASH_READ_UNIT> record{};
    bool found = false;
    // The newest record is the highest one written.
    for (std::uint32_t k = kProductInfoRecordCount; k-- > 0;) {
      if (USBQ_FlshRead(handle, kProductInfoStart + k * USBQ_FLASH_READ_UNIT, record.data()) != USBQ_OK) {
        return Q4170_PRODUCT_INFO_READ_FAILED;
      }
      if (record[0] == 0 && record[1] == 0) {
        found = true;
        break;
      }
    }
    if (found) {
      std::int32_t number = 0;
      std::memcpy(&number, record.data() + 20, sizeof number);  // little-endian, as the board stores it
      texts = {RecordText(record.data() + 24, 32), RecordText(record.data() + 56, 32), QString::number(number)};
    }
    GuiScope gui;
    ProductInfoDialog dialog(texts);
    dialog.exec();
    return 0;
  } catch (...) {
    return Q4170_PRODUCT_INFO_READ_FAILED;
  }
}

}  // extern "C"
