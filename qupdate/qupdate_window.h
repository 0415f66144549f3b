// qupdate's window (dialog 102): the connected board's model and firmware
// version, the version of the firmware carried in the program file, the
// buttons of the update session and its log.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>

#include "command_line.h"
#include "update_session.h"

namespace qupdate {

// The control ids of dialog 102.
namespace control {
inline constexpr int kWrite = 1;
inline constexpr int kQuit = 2;
inline constexpr int kLog = 1000;
inline constexpr int kPackageVersion = 1001;
inline constexpr int kBoardVersion = 1002;
inline constexpr int kHardware = 1003;
inline constexpr int kSettings = 1004;
inline constexpr int kGroup = 1008;
inline constexpr int kConnect = 1010;
inline constexpr int kDisconnect = 1011;
inline constexpr int kHelp = 57670;
}  // namespace control

// The about box's static text that shows the version.
inline constexpr int kAboutVersionId = 1001;
inline const QString kAboutItemText = QStringLiteral("USBQWriter のﾊﾞｰｼﾞｮﾝ情報(&A)...");
inline const QString kDefaultProduct = QStringLiteral("USBQ4170-HS(L)");
// The file that carries the firmware package: the running program's own.
inline const std::filesystem::path kOwnProgramFile = "/proc/self/exe";

class QupdateWindow : public QDialog, private UpdateView {
  Q_OBJECT

 public:
  // `programFile`: where the firmware package is read from at start.
  explicit QupdateWindow(const CommandLine& commandLine, std::filesystem::path programFile = kOwnProgramFile,
                         QWidget* parent = nullptr);

  // The window's start: title and group text from the product, the
  // package loaded and its version shown. False when the package could not
  // be loaded: the user has been told and the window is closed. Runs once;
  // exec() runs it when nobody did.
  bool Start();
  int exec() override;
  // Closing the window closes a connected board first.
  void done(int result) override;

  UpdateSession& session() { return session_; }
  const QString& product() const { return product_; }
  // The action of the about item ("USBQWriter のﾊﾞｰｼﾞｮﾝ情報(&A)...").
  QAction* aboutAction() const { return aboutAction_; }
  void ShowAbout();

 private:
  // UpdateView
  void ClearLog() override;
  void Log(const QString& text) override;
  void ReportError(const QString& caption, const QString& text) override;
  bool Ask(const QString& question) override;
  void ShowHardware(const QString& model) override;
  void ShowBoardVersion(const QString& version) override;
  void ShowConnected(bool connected) override;

  void BuildControls();
  bool LoadEmbeddedFirmware();

  QString product_;
  const std::filesystem::path programFile_;
  UpdateSession session_;
  bool started_ = false;
  bool startSucceeded_ = false;

  QGroupBox* group_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QPushButton* write_ = nullptr;
  QLineEdit* hardware_ = nullptr;
  QLineEdit* boardVersion_ = nullptr;
  QLineEdit* packageVersion_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QAction* aboutAction_ = nullptr;
};

}  // namespace qupdate
