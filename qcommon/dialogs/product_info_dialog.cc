/*
 * Shows three given texts in read-only fields above a single close button; the dialog only
 * displays what the caller put in ProductInfoTexts.
 */
#include "product_info_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"

namespace qcommon {

ProductInfoDialog::ProductInfoDialog(const ProductInfoTexts& texts, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("製品情報"));
  setFont(qtsupport::DialogFont(qtsupport::kShellDialogFace, 8));
  auto* form = new QFormLayout;
  // Each field is read-only and at least 36 average characters wide. Its cursor is set to 0 so a
  // long text shows from its start.
  auto addField = [&](const QString& label, const QString& value, int id) {
    auto* field = qtsupport::WithControlId(new QLineEdit(value, this), id);
    field->setReadOnly(true);
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 36);
    field->setCursorPosition(0);
    form->addRow(label, field);
  };
  addField(QStringLiteral("製品名"), texts.productName, 1016);
  addField(QStringLiteral("製造元"), texts.maker, 1017);
  addField(QStringLiteral("番号"), texts.number, 1018);

  auto* buttons = new QDialogButtonBox(this);
  auto* close = qtsupport::WithControlId(buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::AcceptRole), 1);
  close->setDefault(true);
  // The close button has the accept role, so closing returns QDialog::Accepted.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // The dialog keeps the size its layout needs.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace qcommon
