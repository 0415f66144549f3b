/*
 * Shows a 96-byte information record as read-only fields: numbers are little-endian 32-bit words
 * at fixed offsets shown as eight upper-case hexadecimal digits, and texts are up to 32 bytes
 * decoded with the local 8-bit encoding. A lambda lays each field into one grid, so the row order
 * follows the calls, not the record offsets. An OK button under the grid closes the dialog.
 */
#include "atf_info_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"

namespace appforge {
namespace {

std::uint32_t U32At(std::span<const std::uint8_t, 96> record, std::size_t offset) {
  return record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 |
         static_cast<std::uint32_t>(record[offset + 3]) << 24;
}

// Example: 0x30000 shows as "00030000".
QString Hex8(std::uint32_t value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper(); }

// A text field up to its first NUL, at most 32 bytes.
QString Text(std::span<const std::uint8_t, 96> record, std::size_t offset) {
  const char* start = reinterpret_cast<const char*>(record.data() + offset);
  // strnlen cuts a text without NUL at 32 bytes; the largest text offset, 40, plus 32 stays inside
  // the record.
  return QString::fromLocal8Bit(start, static_cast<qsizetype>(strnlen(start, 32)));
}

}  // namespace

AtfInfoDialog::AtfInfoDialog(std::span<const std::uint8_t, 96> record, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("ATFファイルの情報"));
  setFont(qtsupport::DialogFont(QStringLiteral("ＭＳ ゴシック"), 9));

  auto* grid = new QGridLayout;
  int row = 0;
  // Number rows put label and edit side by side in one row; `row` is captured by reference and
  // advanced by every call.
  auto field = [&](const QString& label, int id, const QString& text, bool number) {
    auto* edit = qtsupport::WithControlId(new QLineEdit(text, this), id);
    edit->setReadOnly(true);
    if (number) {
      edit->setAlignment(Qt::AlignRight);
      grid->addWidget(new QLabel(label, this), row, 0);
      grid->addWidget(edit, row++, 1);
    } else {  // the texts take the dialog's full width, under their label
      grid->addWidget(new QLabel(label, this), row++, 0, 1, 2);
      grid->addWidget(edit, row++, 0, 1, 2);
    }
  };
  namespace id = info_control;
  field(QStringLiteral("ファイル形式のバージョン"), id::kFormatVersion, Hex8(U32At(record, 0)), true);
  field(QStringLiteral("プログラムの説明"), id::kDescription, Text(record, 8), false);
  field(QStringLiteral("作成者"), id::kAuthor, Text(record, 40), false);
  field(QStringLiteral("プログラムのバージョン"), id::kProgramVersion, Hex8(U32At(record, 72)), true);
  field(QStringLiteral("要求するファームバージョン"), id::kRequiredFirmwareVersion, Hex8(U32At(record, 4)), true);
  field(QStringLiteral("プログラムの先頭アドレス"), id::kProgramStart, Hex8(U32At(record, 76)), true);
  field(QStringLiteral("プログラムの最終アドレス"), id::kProgramEnd, Hex8(U32At(record, 80)), true);
  field(QStringLiteral("コマンドハンドラのアドレス"), id::kCommandHandler, Hex8(U32At(record, 84)), true);
  field(QStringLiteral("メイン関数のアドレス"), id::kMainFunction, Hex8(U32At(record, 92)), true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // The OK button gets control id 1 and is the default, so Enter closes the dialog through accept.
  qtsupport::WithControlId(buttons->button(QDialogButtonBox::Ok), 1)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
}

}  // namespace appforge
