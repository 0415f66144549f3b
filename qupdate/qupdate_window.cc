/*
 * Implements qupdate's dialog and is the UpdateView its UpdateSession reports through: the buttons
 * call into the session, and the session calls back into Log, ReportError, Ask and the Show
 * methods. The constructor builds the controls with writing disabled. Start runs once, from exec()
 * or from a caller. It fills the title and group text from the product name, loads the package
 * from the program file and enables writing. Closing through done() disconnects a connected board
 * before the dialog ends.
 */
#include "qupdate_window.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <clocale>

#include "firmware_package.h"
#include "program_icon.h"
#include "qcommon/qcommon.h"
#include "qtsupport/about_box.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "qtsupport/message_box.h"

namespace qupdate {
namespace {

using qtsupport::BoxIcon;
using qtsupport::WithControlId;

const QString kExecutionError = QStringLiteral("実行エラー");
const QString kGroupText = QStringLiteral("USBQ4170 ファームウェア更新プログラム");

// FileTooShort and OutOfMemory share the #3 text, which also covers any value outside the enum.
QString FailureText(PackageFailure failure) {
  switch (failure) {
    case PackageFailure::FileUnopenable: return QStringLiteral("実行時にエラーが発生しました。 #1");
    case PackageFailure::PackageTooLong: return QStringLiteral("実行時にエラーが発生しました。 #2");
    case PackageFailure::FileTooShort:
    case PackageFailure::OutOfMemory: return QStringLiteral("実行時にエラーが発生しました。 #3");
    case PackageFailure::ImageTooSmall: return QStringLiteral("ファイル情報が正しくありません。 #3");
  }
  return QStringLiteral("実行時にエラーが発生しました。 #3");
}

}  // namespace

// session_ receives *this as its UpdateView while the dialog is still being built; its constructor
// only stores the reference, and it is declared after product_ and programFile_, so those are set
// first.
QupdateWindow::QupdateWindow(const CommandLine& commandLine, std::filesystem::path programFile, QWidget* parent)
    : QDialog(parent), product_(commandLine.product), programFile_(std::move(programFile)),
      session_(*this, commandLine.uuid) {
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  setFont(qtsupport::DialogFont(qtsupport::kProportionalGothicFace, 9));
  BuildControls();

  // The original's item in the window menu; a window here cannot extend
  // the window manager's menu, so the item is in the window's context menu.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  aboutAction_ = new QAction(kAboutItemText, this);
  connect(aboutAction_, &QAction::triggered, this, &QupdateWindow::ShowAbout);
  addActions({separator, aboutAction_});
  // ActionsContextMenu makes the right-click menu show the separator and the about item added just
  // before.
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void QupdateWindow::BuildControls() {
  // Buttons are not auto-default, so Enter goes to write_, the only default button, rather than to
  // whichever button has focus.
  auto button = [this](const QString& text, int id) {
    auto* created = WithControlId(new QPushButton(text, this), id);
    created->setAutoDefault(false);
    return created;
  };
  auto readOnlyEdit = [](QWidget* parent, int id) {
    auto* edit = WithControlId(new QLineEdit(parent), id);
    edit->setReadOnly(true);
    return edit;
  };

  group_ = WithControlId(new QGroupBox(kGroupText, this), control::kGroup);
  hardware_ = readOnlyEdit(group_, control::kHardware);
  boardVersion_ = readOnlyEdit(group_, control::kBoardVersion);
  packageVersion_ = readOnlyEdit(group_, control::kPackageVersion);
  auto* fields = new QGridLayout(group_);
  fields->addWidget(new QLabel(QStringLiteral("ハードウェア情報"), group_), 0, 0);
  fields->addWidget(hardware_, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("現在のバージョン"), group_), 1, 0);
  fields->addWidget(boardVersion_, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("書き込まれるバージョン"), group_), 2, 0);
  fields->addWidget(packageVersion_, 2, 1);
  fields->setColumnStretch(1, 1);

  connect_ = button(QStringLiteral("接続"), control::kConnect);
  disconnect_ = button(QStringLiteral("切断"), control::kDisconnect);
  write_ = button(QStringLiteral("書込み"), control::kWrite);
  write_->setDefault(true);  // Enter writes
  auto* quit = button(QStringLiteral("終了"), control::kQuit);
  auto* settings = button(QStringLiteral("接続設定"), control::kSettings);
  auto* help = button(QStringLiteral("ヘルプ"), control::kHelp);
  disconnect_->setEnabled(false);
  write_->setEnabled(false);  // until the window has started
  // Settings is connected to Q4170_OptionDlg2 but hidden, so that connection only matters if the
  // button is shown.
  settings->hide();
  help->hide();  // the framework's help command; nothing of this program's own
  // Each button only forwards to the session, which reports back through the UpdateView methods
  // below.
  connect(connect_, &QPushButton::clicked, this, [this] { session_.ConnectBoard(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { session_.DisconnectBoard(); });
  connect(write_, &QPushButton::clicked, this, [this] { session_.WriteFirmware(); });
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);
  connect(settings, &QPushButton::clicked, this, [] { Q4170_OptionDlg2(); });

  log_ = WithControlId(new QPlainTextEdit(this), control::kLog);
  log_->setReadOnly(true);
  log_->setMinimumHeight(120);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* each : {connect_, disconnect_, write_, quit, settings, help}) buttons->addWidget(each);
  buttons->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(group_, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(log_, 1);
}

bool QupdateWindow::Start() {
  // A second call repeats nothing and returns the first call's result.
  if (started_) return startSucceeded_;
  started_ = true;
  setWindowIcon(ProgramIcon());
  std::setlocale(LC_ALL, "");
  write_->setEnabled(true);
  // An empty product falls back to kDefaultProduct before the title and group text use it, so the
  // group reads "USBQ4170-HS(L) ファームウェア更新プログラム".
  if (product_.isEmpty()) product_ = kDefaultProduct;
  setWindowTitle(product_ + QStringLiteral(" Firmware Updater"));
  group_->setTitle(QString(kGroupText).replace(QStringLiteral("USBQ4170"), product_));
  startSucceeded_ = LoadEmbeddedFirmware();
  // On failure the dialog is rejected, so exec() returns Rejected without showing it.
  if (!startSucceeded_) reject();
  return startSucceeded_;
}

bool QupdateWindow::LoadEmbeddedFirmware() {
  PackageReadResult loaded = ReadFirmwarePackage(programFile_);
  // Without firmware the result's failure picks the text; on success the image moves into the
  // session, which keeps it for every later write.
  if (!loaded.firmware) {
    ReportError(kExecutionError, FailureText(*loaded.failure));
    return false;
  }
  packageVersion_->setText(QString::fromStdU16String(PackageVersionText(*loaded.firmware)));
  session_.SetImage(std::move(loaded.firmware->image));
  return true;
}

int QupdateWindow::exec() {
  if (!Start()) return QDialog::Rejected;
  return QDialog::exec();
}

// Every way of closing passes through here, including the quit button's reject and Start's reject.
void QupdateWindow::done(int result) {
  if (session_.connected()) session_.DisconnectBoard();
  QDialog::done(result);
}

void QupdateWindow::ShowAbout() {
  qtsupport::ShowAboutBox(this, {.caption = QStringLiteral("qupdateのﾊﾞｰｼﾞｮﾝ情報"),
                                 .productText = QStringLiteral("Q4170 Firmware Writer"),
                                 .icon = ProgramIcon(),
                                 .versionTextId = kAboutVersionId});
}

void QupdateWindow::ClearLog() {
  log_->clear();
  log_->repaint();
}

void QupdateWindow::Log(const QString& text) {
  log_->moveCursor(QTextCursor::End);
  log_->insertPlainText(qtsupport::DisplayText(text));
  log_->ensureCursorVisible();
  // The window is blocked while a command runs: show each step as it happens.
  log_->repaint();
}

// The message box comes first and blocks; the log line follows once it is dismissed.
void QupdateWindow::ReportError(const QString& caption, const QString& text) {
  qtsupport::ShowMessage(this, caption, text, BoxIcon::Error);
  Log(QStringLiteral("\r\n### ") + text);
}

bool QupdateWindow::Ask(const QString& question) {
  return qtsupport::AskYesNo(this, qtsupport::ProgramName(), question, BoxIcon::Question);
}

void QupdateWindow::ShowHardware(const QString& model) { hardware_->setText(model); }

void QupdateWindow::ShowBoardVersion(const QString& version) { boardVersion_->setText(version); }

// write_ is not touched here: it stays enabled so that writing can connect on demand.
void QupdateWindow::ShowConnected(bool connected) {
  connect_->setEnabled(!connected);
  disconnect_->setEnabled(connected);
}

}  // namespace qupdate
