// Dialog 18002: a LAN board could not be reached; offers to save the
// driver's error log. Its result is kSaveLog ("はい(&Y)"), kDoNotSave
// ("いいえ(&N)", the default button) or QDialog::Rejected (Esc or the
// window's close button).
#pragma once

#include <QDialog>

namespace qcommon {

class ConnectionErrorDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSaveLog = 6;
  static constexpr int kDoNotSave = 7;

  explicit ConnectionErrorDialog(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace qcommon
