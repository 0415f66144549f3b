/*
 * Builds the flash writer's dialog and keeps its controls in step with the chosen file, the write
 * area and the board connection. The constructor lays out the controls, applies the restriction to
 * the whole-flash button and classifies a command-line file; Browse classifies a chosen file the
 * same way. isBinary_ holds the last classification and decides which kind the Write button hands
 * to session_, which is given the window when it is built and runs the device commands. area_
 * holds the write area: ShowArea checks its button and TakeAreaFromButtons reads it back. Log,
 * ReportError, Ask and Inform put text in the log and in message boxes.
 */
#include "qwrite_window.h"

#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "program_icon.h"
#include "qcommon/qcommon.h"
#include "qtsupport/about_box.h"
#include "qtsupport/controls.h"
#include "qtsupport/file_dialog.h"
#include "qtsupport/fonts.h"
#include "qtsupport/help.h"

namespace qwrite {
namespace {

using qtsupport::BoxIcon;
using qtsupport::WithControlId;

// Caption and text of the box that refuses a file: used for an unreadable file and, in ChooseFile,
// also for a binary under the restriction.
const QString kFileError = QStringLiteral("ファイルエラー");
const QString kUnusableFile = QStringLiteral("選択したファイルは壊れているか、内容が不正です。\r\n");
// The tool tip of the download-file box shows at most this many characters.
constexpr qsizetype kToolTipLength = 259;
constexpr int kLogCellHeight = 13;

}  // namespace

// Control states are set only after BuildControls has created the controls; the command-line file
// is taken last, so a usable file can enable Write after it was disabled.
QwriteWindow::QwriteWindow(const CommandLine& commandLine, QWidget* parent)
    : QDialog(parent), restricted_(commandLine.restricted), commandLineFile_(commandLine.downloadFile),
      session_(*this) {
  setWindowTitle(QStringLiteral("Q4170FlashWriter"));
  setFont(qtsupport::DialogFont(qtsupport::kProportionalGothicFace, 9));
  setWindowIcon(ProgramIcon());
  BuildControls();

  // The original's system-menu item; a window here cannot extend the window
  // manager's menu, so the item is in the window's own context menu.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  aboutAction_ = new QAction(kAboutItemText, this);
  connect(aboutAction_, &QAction::triggered, this, &QwriteWindow::ShowAbout);
  addActions({separator, aboutAction_});
  // A right click on the window shows the separator and the About item.
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // Under the restriction the whole-flash button stays disabled, so only the user-firmware area
  // can be chosen.
  wholeFlash_->setEnabled(!restricted_);
  write_->setEnabled(false);
  browse_->setEnabled(true);
  ShowArea();
  if (!commandLineFile_.isEmpty()) TakeCommandLineFile();
}

// Creates every control with its control id, connects the buttons to the window's slots or to
// session_, and stacks the file row, the area and device groups, the log and the bottom buttons.
void QwriteWindow::BuildControls() {
  auto button = [this](const QString& text, int id) { return WithControlId(new QPushButton(text, this), id); };

  auto* fileGroup = new QGroupBox(QStringLiteral("ダウンロードファイル"), this);
  downloadFile_ = WithControlId(new QLineEdit(fileGroup), control::kDownloadFile);
  browse_ = WithControlId(new QPushButton(QStringLiteral("参照"), fileGroup), control::kBrowse);
  auto* fileRow = new QHBoxLayout(fileGroup);
  fileRow->addWidget(downloadFile_, 1);
  fileRow->addWidget(browse_);
  connect(downloadFile_, &QLineEdit::textChanged, this,
          [this](const QString& text) { downloadFile_->setToolTip(text.left(kToolTipLength)); });
  connect(browse_, &QPushButton::clicked, this, &QwriteWindow::ChooseFile);

  auto* areaGroup = new QGroupBox(QStringLiteral("書込対象メモリ"), this);
  wholeFlash_ = WithControlId(new QRadioButton(QStringLiteral("全領域"), areaGroup), control::kWholeFlash);
  userFirmwareOnly_ =
      WithControlId(new QRadioButton(QStringLiteral("ユーザーファーム領域のみ"), areaGroup), control::kUserFirmwareOnly);
  // The button ids are the WriteArea values, so ShowArea finds a button by casting area_.
  areaButtons_ = new QButtonGroup(this);
  areaButtons_->addButton(wholeFlash_, static_cast<int>(WriteArea::WholeFlash));
  areaButtons_->addButton(userFirmwareOnly_, static_cast<int>(WriteArea::UserFirmwareOnly));
  auto* areaColumn = new QVBoxLayout(areaGroup);
  areaColumn->addWidget(wholeFlash_);
  areaColumn->addWidget(userFirmwareOnly_);
  // Erase All needs the whole flash checked, so each click on an area button checks the rule
  // again.
  connect(areaButtons_, &QButtonGroup::buttonClicked, this, &QwriteWindow::UpdateEraseAll);

  auto* deviceGroup = new QGroupBox(QStringLiteral("デバイス操作"), this);
  connect_ = button(QStringLiteral("接続"), control::kConnect);
  disconnect_ = button(QStringLiteral("切断"), control::kDisconnect);
  write_ = button(QStringLiteral("書込み"), control::kWrite);
  eraseAll_ = button(QStringLiteral("全消去"), control::kEraseAll);
  productInfo_ = button(QStringLiteral("製品情報"), control::kProductInfo);
  auto* deviceGrid = new QGridLayout(deviceGroup);
  deviceGrid->addWidget(connect_, 0, 0);
  deviceGrid->addWidget(disconnect_, 1, 0);
  deviceGrid->addWidget(write_, 0, 1);
  deviceGrid->addWidget(eraseAll_, 1, 1);
  deviceGrid->addWidget(productInfo_, 0, 2);
  // With auto-default off, a focused device button never becomes the default, so Enter cannot
  // start a device command.
  for (QPushButton* deviceButton : {connect_, disconnect_, write_, eraseAll_, productInfo_}) {
    deviceButton->setAutoDefault(false);
  }
  // These wait for a connection; ShowConnected enables them.
  disconnect_->setEnabled(false);
  eraseAll_->setEnabled(false);
  productInfo_->setEnabled(false);
  connect(connect_, &QPushButton::clicked, this, [this] { session_.ConnectBoard(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { session_.DisconnectBoard(); });
  // The kind comes from the last classification and is not checked again on click; after a refused
  // file Write is disabled, so a stale kind is never sent.
  connect(write_, &QPushButton::clicked, this,
          [this] { session_.WriteCommand(downloadFile_->text(), isBinary_ ? ProgramFileKind::Binary : ProgramFileKind::SFormat); });
  connect(eraseAll_, &QPushButton::clicked, this, [this] { session_.EraseAllCommand(); });
  connect(productInfo_, &QPushButton::clicked, this, &QwriteWindow::ShowProductInfo);

  log_ = WithControlId(new QPlainTextEdit(this), control::kLog);
  log_->setReadOnly(true);
  log_->setFont(qtsupport::FontWithCellHeight(qtsupport::kProportionalMinchoFace, kLogCellHeight));
  log_->setMinimumSize(440, 200);

  auto* settings = button(QStringLiteral("接続設定"), control::kSettings);
  auto* help = button(QStringLiteral("ヘルプ"), control::kHelp);
  auto* quit = button(QStringLiteral("終了"), control::kQuit);
  // Quit is the only default button, so Enter closes the dialog.
  quit->setDefault(true);
  for (QPushButton* bottom : {settings, help}) bottom->setAutoDefault(false);
  connect(settings, &QPushButton::clicked, this, [] { Q4170_OptionDlg1(); });
  connect(help, &QPushButton::clicked, this,
          [this] { qtsupport::OpenHelpFile(this, qtsupport::ProgramName() + QStringLiteral(".chm")); });
  // Rejecting the dialog ends exec() in main.
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);

  auto* middle = new QHBoxLayout;
  middle->addWidget(areaGroup);
  // The device group takes the spare width, and the log below takes the spare height.
  middle->addWidget(deviceGroup, 1);
  auto* bottomRow = new QHBoxLayout;
  bottomRow->addWidget(settings);
  bottomRow->addWidget(help);
  bottomRow->addStretch();
  bottomRow->addWidget(quit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fileGroup);
  layout->addLayout(middle);
  layout->addWidget(log_, 1);
  layout->addLayout(bottomRow);
}

void QwriteWindow::SetDownloadPath(const QString& path) {
  downloadFile_->setText(path);
  downloadFile_->end(false);  // caret after the last character, scrolled into view
}

// Classifies the command-line file as ChooseFile does, but logs nothing and leaves the area
// buttons as they are.
void QwriteWindow::TakeCommandLineFile() {
  SetDownloadPath(commandLineFile_);
  // The extension from the last dot, the dot replaced by a blank.
  const qsizetype dot = commandLineFile_.lastIndexOf(QLatin1Char('.'));
  // For "prog.MOT" this gives " MOT"; ClassifyProgramFile drops the blank and ignores the case. A
  // dot in a directory gives its tail: "dir.v2/prog" gives " v2/prog", which is not "bin".
  const QString extension = dot < 0 ? QString() : QLatin1Char(' ') + commandLineFile_.mid(dot + 1);
  // The path goes in the local 8-bit file-name encoding that open() expects.
  switch (ClassifyProgramFile(QFile::encodeName(commandLineFile_).toStdString(), extension.toStdString())) {
    case ProgramFileKind::Unreadable:
      // Told once the window is up, as the window's own box.
      QTimer::singleShot(0, this, &QwriteWindow::ReportUnusableFile);
      break;
    case ProgramFileKind::SFormat:
      isBinary_ = false;
      write_->setEnabled(true);
      break;
    case ProgramFileKind::Binary:
      // Neither the restriction nor the area is looked at here: a write
      // into the user-firmware area refuses the file.
      isBinary_ = true;
      write_->setEnabled(true);
      break;
  }
}

void QwriteWindow::ReportUnusableFile() { ReportError(kFileError, kUnusableFile); }

void QwriteWindow::ChooseFile() {
  // A cancelled dialog changes nothing; otherwise the path is shown even when the file is then
  // refused.
  const auto path = qtsupport::ChooseFileToOpen(
      this, {.filter = restricted_ ? kRestrictedFilter : kFullFilter, .defaultSuffix = QStringLiteral("s"), .defaultName = {}});
  if (!path) return;
  SetDownloadPath(*path);
  // Here the suffix is taken from the file name alone, without a leading blank.
  switch (ClassifyProgramFile(QFile::encodeName(*path).toStdString(), QFileInfo(*path).suffix().toStdString())) {
    case ProgramFileKind::SFormat:
      // Under the restriction the log does not name the format.
      Log(restricted_ ? QStringLiteral("ファイルが選択されました。\r\n") : QStringLiteral("Sフォーマットファイルが選択されました。\r\n"));
      isBinary_ = false;
      write_->setEnabled(true);
      // An S-format file can go to either area, so the user-firmware button comes back after a
      // binary disabled it.
      userFirmwareOnly_->setEnabled(true);
      break;
    case ProgramFileKind::Binary:
      if (!restricted_) {
        Log(QStringLiteral("バイナリファイルが選択されました。\r\n"));
        isBinary_ = true;
        // A binary starts at address 0, so only the whole flash takes it: area_ is forced, the
        // user-firmware button is disabled, and ShowArea below shows the choice.
        area_ = WriteArea::WholeFlash;
        write_->setEnabled(true);
        userFirmwareOnly_->setEnabled(false);
        break;
      }
      // Under the restriction a binary is refused like an unreadable file.
      [[fallthrough]];
    case ProgramFileKind::Unreadable:
      ReportError(kFileError, kUnusableFile);
      write_->setEnabled(false);
      // Returning skips ShowArea; isBinary_ keeps its old value, but Write is disabled, so that
      // value is not used.
      return;
  }
  ShowArea();
}

void QwriteWindow::ShowArea() { areaButtons_->button(static_cast<int>(area_))->setChecked(true); }

// Reads the checked button, not area_, together with the session's connection state.
void QwriteWindow::UpdateEraseAll() { eraseAll_->setEnabled(wholeFlash_->isChecked() && session_.connected()); }

void QwriteWindow::ShowProductInfo() {
  if (!session_.connected()) return;
  // A zero result ends here; any other result is taken as a communication error, and the board is
  // disconnected before the box is shown.
  if (Q4170_ShowProductInfo(session_.handle()) == 0) return;
  session_.DisconnectBoard();
  qtsupport::ShowMessage(this, qtsupport::ProgramName(), QStringLiteral("通信エラーが発生しました。"), BoxIcon::None);
}

void QwriteWindow::ShowAbout() {
  qtsupport::ShowAboutBox(this, {.caption = QStringLiteral("Q4170FlashWriterのﾊﾞｰｼﾞｮﾝ情報"),
                                 .productText = QStringLiteral("Q4170 Flash Writer"),
                                 .icon = ProgramIcon()});
}

void QwriteWindow::ClearLog() {
  // repaint rather than update, so the log empties at once while a command blocks the event loop.
  log_->clear();
  log_->repaint();
}

void QwriteWindow::Log(const QString& text) {
  log_->moveCursor(QTextCursor::End);
  log_->insertPlainText(qtsupport::DisplayText(text));
  log_->ensureCursorVisible();
  // The window is blocked while a command runs: show each step as it happens.
  log_->repaint();
}

void QwriteWindow::ReportError(const QString& caption, const QString& text) {
  qtsupport::ShowMessage(this, caption, text, BoxIcon::Error);
  // The box comes first; the same text is then logged on a new line after a "###" marker.
  Log(QStringLiteral("\r\n### ") + text);
}

bool QwriteWindow::Ask(const QString& question, BoxIcon icon) {
  return qtsupport::AskYesNo(this, qtsupport::ProgramName(), question, icon);
}

void QwriteWindow::Inform(const QString& text) {
  qtsupport::ShowMessage(this, qtsupport::ProgramName(), text, BoxIcon::Information);
}

// Connect and Disconnect swap; Erase All follows the same rule as UpdateEraseAll.
void QwriteWindow::ShowConnected(bool connected) {
  connect_->setEnabled(!connected);
  disconnect_->setEnabled(connected);
  productInfo_->setEnabled(connected);
  eraseAll_->setEnabled(connected && wholeFlash_->isChecked());
}

WriteArea QwriteWindow::TakeAreaFromButtons() {
  // In this file area_ is set only here and by ChooseFile for a binary, so a later ShowArea
  // restores what was last read from the buttons.
  area_ = wholeFlash_->isChecked() ? WriteArea::WholeFlash : WriteArea::UserFirmwareOnly;
  return area_;
}

}  // namespace qwrite
