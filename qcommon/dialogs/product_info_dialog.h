// Dialog 135: a board's product name, maker and number.
#pragma once

#include <QDialog>
#include <QString>

namespace qcommon {

struct ProductInfoTexts {
  QString productName;
  QString maker;
  QString number;
};

class ProductInfoDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProductInfoDialog(const ProductInfoTexts& texts, QWidget* parent = nullptr);
};

}  // namespace qcommon
