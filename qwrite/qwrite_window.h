// qwrite's main window (dialog 102 "Q4170FlashWriter"): the download file
// and its kind, the write area, the buttons of the write session, the log,
// the product information, the connection settings, help and the about box.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "command_line.h"
#include "write_session.h"

namespace qwrite {

// The control ids of dialog 102.
namespace control {
inline constexpr int kConnect = 1015;
inline constexpr int kDisconnect = 1016;
inline constexpr int kWrite = 1006;
inline constexpr int kEraseAll = 1014;
inline constexpr int kProductInfo = 32776;
inline constexpr int kWholeFlash = 1011;
inline constexpr int kUserFirmwareOnly = 1010;
inline constexpr int kDownloadFile = 1000;
inline constexpr int kBrowse = 1001;
inline constexpr int kLog = 1004;
inline constexpr int kQuit = 2;
inline constexpr int kHelp = 57670;
inline constexpr int kSettings = 1009;
}  // namespace control

// The file dialog's filters: S-format only when restricted.
inline const QString kRestrictedFilter = QStringLiteral("Sフォーマットファイル (*.mot; *.s)|*.mot; *.s||");
inline const QString kFullFilter = QStringLiteral(
    "Sフォーマットファイル (*.mot; *.s)|*.mot; *.s|バイナリファイル (*.bin)|*.bin|すべて (*.*)|*.*||");
inline const QString kAboutItemText = QStringLiteral("qwrite のﾊﾞｰｼﾞｮﾝ情報(&A)...");

class QwriteWindow : public QDialog, private SessionView {
  Q_OBJECT

 public:
  explicit QwriteWindow(const CommandLine& commandLine, QWidget* parent = nullptr);

  WriteSession& session() { return session_; }
  // The action of the about item ("qwrite のﾊﾞｰｼﾞｮﾝ情報(&A)...").
  QAction* aboutAction() const { return aboutAction_; }

  void ShowAbout();

 private:
  // SessionView
  void ClearLog() override;
  void Log(const QString& text) override;
  void ReportError(const QString& caption, const QString& text) override;
  bool Ask(const QString& question, qtsupport::BoxIcon icon) override;
  void Inform(const QString& text) override;
  void ShowConnected(bool connected) override;
  WriteArea TakeAreaFromButtons() override;

  void BuildControls();
  void SetDownloadPath(const QString& path);
  void TakeCommandLineFile();
  void ChooseFile();
  void ShowArea();
  void UpdateEraseAll();
  void ShowProductInfo();
  void ReportUnusableFile();

  const bool restricted_;
  const QString commandLineFile_;
  WriteArea area_ = WriteArea::UserFirmwareOnly;
  bool isBinary_ = false;
  WriteSession session_;

  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QPushButton* write_ = nullptr;
  QPushButton* eraseAll_ = nullptr;
  QPushButton* productInfo_ = nullptr;
  QRadioButton* wholeFlash_ = nullptr;
  QRadioButton* userFirmwareOnly_ = nullptr;
  QButtonGroup* areaButtons_ = nullptr;
  QLineEdit* downloadFile_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QAction* aboutAction_ = nullptr;
};

}  // namespace qwrite
