// The dialog exports: connection settings and product information.
#include <array>

#include "dialogs/gui_scope.h"
#include "dialogs/option_dialog.h"
#include "dialogs/product_info_dialog.h"
#include "product_info.h"
#include "qcommon/qcommon.h"
#include "text.h"

namespace qcommon {
namespace {

static_assert(kProductInfoRecordSize == USBQ_FLASH_READ_UNIT);

// A text field of a record, in the locale's charset.
QString RecordText(const std::string& bytes) {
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
      if (IsWrittenProductInfo(record)) {
        found = true;
        break;
      }
    }
    if (found) {
      const ProductInfo info = DecodeProductInfo(record);
      texts = {RecordText(info.productName), RecordText(info.maker), QString::number(info.number)};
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
