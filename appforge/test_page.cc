/*
 * Builds the Test page's controls and drives one board connection through the USBQ calls. Connect
 * opens a handle and starts the timer. Each tick then moves at most one waiting byte into the
 * received edit as hexadecimal text, and Disconnect or the destructor closes the handle. Send and
 * Download need the open handle, while Information reads an ATF file's record from disk without
 * one. ShowState derives the buttons' enabled state from handle_, so it runs after each change of
 * handle_.
 */
#include "test_page.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

#include "appforge/number_text.h"
#include "atf_info_dialog.h"
#include "create_page.h"
#include "program_icon.h"
#include "qtsupport/controls.h"
#include "qtsupport/file_dialog.h"
#include "qtsupport/message_box.h"
#include "settings.h"

namespace appforge {
namespace {

using qtsupport::WithControlId;
namespace control = test_control;

const QString kNoFileName = QStringLiteral("ファイル名を入力してください。");

}  // namespace

// The timer only gets its interval here, and Connect starts it. ShowState then leaves only Connect
// enabled, since handle_ starts at 0.
TestPage::TestPage(QWidget* parent) : QWidget(parent) {
  BuildControls();
  timer_.setInterval(kReceiveTickMs);
  connect(&timer_, &QTimer::timeout, this, &TestPage::TakeOneByte);
  ShowState();
}

TestPage::~TestPage() {
  // The timer stops before the handle goes, so no tick reads through a closed handle. The two ATF
  // calls with 0 come before USBQ_Close because they go through the open handle.
  if (!handle_) return;
  timer_.stop();
  USBQ_ATFSetMain(handle_, 0);
  USBQ_ATFSetCommand(handle_, 0);
  USBQ_Close(handle_);
}

void TestPage::BuildControls() {
  auto button = [this](const QString& text, int id, QWidget* parent) {
    auto* b = WithControlId(new QPushButton(text, parent), id);
    // Not auto-default, so a button that takes focus does not become the one that Enter presses.
    b->setAutoDefault(false);
    return b;
  };

  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* intro = new QGroupBox(QStringLiteral("Appforge - テスト"), this);
  auto* introText = new QLabel(
      QStringLiteral("作成したコマンドのテストを行います。「接続」ボタンを押してデバイスに接続してください。"), intro);
  introText->setWordWrap(true);
  connect_ = button(QStringLiteral("接続"), control::kConnect, intro);
  disconnect_ = button(QStringLiteral("切断"), control::kDisconnect, intro);
  auto* introRow = new QHBoxLayout(intro);
  introRow->addWidget(icon, 0, Qt::AlignTop);
  introRow->addWidget(introText, 1);
  introRow->addWidget(connect_, 0, Qt::AlignTop);
  introRow->addWidget(disconnect_, 0, Qt::AlignTop);

  auto* commandGroup = new QGroupBox(QStringLiteral("ユーザーコマンドのテスト"), this);
  auto* commandText = new QLabel(QStringLiteral(
      "値を入力し、「送信」を押すとユーザーコマンドが送られます。入力例 「100」 (10進)、「0x64」(16進) "), commandGroup);
  commandText->setWordWrap(true);
  auto number = [&](int id) {
    auto* edit = WithControlId(new QLineEdit(commandGroup), id);
    edit->setAlignment(Qt::AlignRight);
    return edit;
  };
  command_ = number(control::kCommand);
  param1_ = number(control::kParam1);
  param2_ = number(control::kParam2);
  send_ = button(QStringLiteral("送信"), control::kSend, commandGroup);
  received_ = WithControlId(new QPlainTextEdit(commandGroup), control::kReceived);
  received_->setReadOnly(true);
  auto* commandGrid = new QGridLayout(commandGroup);
  // Seven columns hold three label and edit pairs and the Send button; the description, the
  // heading and the received edit span all of them.
  commandGrid->addWidget(commandText, 0, 0, 1, 7);
  commandGrid->addWidget(new QLabel(QStringLiteral("Command"), commandGroup), 1, 0);
  commandGrid->addWidget(command_, 1, 1);
  commandGrid->addWidget(new QLabel(QStringLiteral("Param1"), commandGroup), 1, 2);
  commandGrid->addWidget(param1_, 1, 3);
  commandGrid->addWidget(new QLabel(QStringLiteral("Param2"), commandGroup), 1, 4);
  commandGrid->addWidget(param2_, 1, 5);
  commandGrid->addWidget(send_, 1, 6);
  commandGrid->addWidget(new QLabel(QStringLiteral("受信データ"), commandGroup), 2, 0, 1, 7);
  commandGrid->addWidget(received_, 3, 0, 1, 7);

  auto* downloadGroup = new QGroupBox(QStringLiteral("ATFファイルのダウンロード"), this);
  auto* downloadText = new QLabel(
      QStringLiteral("作成したATFファイルをテストするには「ダウンロード」を行います。デバッグ時は必要ありません。"),
      downloadGroup);
  downloadText->setWordWrap(true);
  fileName_ = WithControlId(new QLineEdit(downloadGroup), control::kFileName);
  auto* browse = button(QStringLiteral("参照"), control::kBrowse, downloadGroup);
  auto* information = button(QStringLiteral("情報"), control::kInformation, downloadGroup);
  download_ = button(QStringLiteral("ダウンロード"), control::kDownload, downloadGroup);
  auto* downloadGrid = new QGridLayout(downloadGroup);
  downloadGrid->addWidget(downloadText, 0, 0, 1, 5);
  downloadGrid->addWidget(new QLabel(QStringLiteral("ファイル名"), downloadGroup), 1, 0);
  downloadGrid->addWidget(fileName_, 1, 1);
  downloadGrid->addWidget(browse, 1, 2);
  downloadGrid->addWidget(information, 1, 3);
  downloadGrid->addWidget(download_, 1, 4);
  downloadGrid->setColumnStretch(1, 1);

  connect(connect_, &QPushButton::clicked, this, &TestPage::Connect);
  connect(disconnect_, &QPushButton::clicked, this, &TestPage::Disconnect);
  connect(send_, &QPushButton::clicked, this, &TestPage::Send);
  connect(download_, &QPushButton::clicked, this, &TestPage::Download);
  connect(browse, &QPushButton::clicked, this, &TestPage::Browse);
  connect(information, &QPushButton::clicked, this, &TestPage::ShowInformation);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(commandGroup, 1);
  layout->addWidget(downloadGroup);
}

void TestPage::PageActivated() {
  fileName_->setText(ReadLastDownloadFile());
  // The cursor goes to the end without a selection, so a long path shows its file name rather than
  // its start.
  fileName_->end(false);
}

void TestPage::ShowState() {
  const bool open = handle_ != 0;
  connect_->setEnabled(!open);
  disconnect_->setEnabled(open);
  send_->setEnabled(open);
  download_->setEnabled(open);
}

void TestPage::ShowMessage(const QString& text, bool information) {
  qtsupport::ShowMessage(this, qtsupport::ProgramName(), text,
                         information ? qtsupport::BoxIcon::Information : qtsupport::BoxIcon::None);
}

void TestPage::Connect() {
  // A second Connect while open does nothing and keeps the handle already held.
  if (handle_) return;
  USBQ_HANDLE handle = 0;
  // handle_ is set only on success, so a failed open leaves the page unconnected. A zero handle
  // also counts as failure, because 0 means no connection throughout the page.
  if (USBQ_OpenA(&handle, nullptr, kTestOpenFlags) != USBQ_OK || handle == 0) {
    ShowMessage(QStringLiteral("接続できませんでした。"));
    return;
  }
  handle_ = handle;
  ShowState();
  // The timer starts after handle_ is set; TakeOneByte ignores ticks without a handle.
  timer_.start();
}

void TestPage::Disconnect() {
  if (!handle_) return;
  USBQ_Close(handle_);
  handle_ = 0;
  ShowState();
  timer_.stop();
}

void TestPage::TakeOneByte() {
  if (!handle_) return;
  std::uint32_t waiting = 0;
  // A failure or an empty queue just ends this tick, and the next tick tries again. At one byte
  // per 100 ms tick, at most ten bytes a second are shown.
  if (USBQ_GetQueueStatus(handle_, &waiting) != USBQ_OK || waiting == 0) return;
  std::uint8_t byte = 0;
  std::uint32_t read = 0;
  if (USBQ_Read(handle_, &byte, 1, &read) != USBQ_OK || read != 1) return;
  // Two zero-padded base-16 digits in upper case and a trailing blank: byte 10 becomes "0A ".
  AppendReceived(QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
}

void TestPage::AppendReceived(const QString& text) {
  if (text.isEmpty()) {
    received_->clear();
    received_->repaint();
    return;
  }
  const QString current = received_->toPlainText();
  // With the limit 30000, 29990 characters plus "0A " make 29993 and nothing goes. 29999 plus 3
  // make 30002, so only the last 15000 characters stay before the text is added.
  if (receivedLimit_ < current.size() + text.size()) received_->setPlainText(current.right(receivedLimit_ / 2));
  // Insertion happens at the cursor, so the cursor goes to the end first in case the user clicked
  // inside the edit.
  received_->moveCursor(QTextCursor::End);
  received_->ensureCursorVisible();
  received_->insertPlainText(text);
  received_->ensureCursorVisible();
}

void TestPage::Send() {
  if (!handle_) return;
  if (command_->text().isEmpty()) {
    ShowMessage(QStringLiteral("「Command」に値を入力してください。"));
    return;
  }
  auto read = [](const QLineEdit* edit) { return ReadAutoBaseNumber(edit->text().toStdString()); };
  // Only Command is checked for text; both parameters go to ReadAutoBaseNumber as they are, and
  // the last two arguments are 0.
  USBQ_ATFUserCommand(handle_, read(command_), read(param1_), read(param2_), 0, 0);
  // A newline after each command puts the bytes that come back after it on a line of their own.
  AppendReceived(QStringLiteral("\n"));
}

void TestPage::Download() {
  if (!handle_) return;
  const QString path = fileName_->text();
  if (path.isEmpty()) {
    ShowMessage(kNoFileName);
    return;
  }
  // QFile::encodeName gives the path in the file system's 8-bit encoding for the C interface.
  if (USBQ_ATFDownload(handle_, QFile::encodeName(path).constData(), 0) != USBQ_OK) {
    ShowMessage(QStringLiteral("ダウンロードに失敗しました。"));
  } else {
    ShowMessage(QStringLiteral("ファイルをダウンロードしました。"), true);
  }
}

void TestPage::Browse() {
  const auto path = qtsupport::ChooseFileToOpen(
      this, {.filter = kAtfFilter, .defaultSuffix = QStringLiteral("atf"), .defaultName = {}});
  // An empty optional means the user cancelled, and the field keeps its text.
  if (!path) return;
  fileName_->setText(*path);
  fileName_->end(false);
}

void TestPage::ShowInformation() {
  const QString path = fileName_->text();
  if (path.isEmpty()) {
    ShowMessage(kNoFileName);
    return;
  }
  // The record starts zeroed and is filled from the file alone, with no connection; the modal
  // dialog then shows it.
  std::array<std::uint8_t, USBQ_ATF_INFO_SIZE> record{};
  if (USBQ_ATFGetInfo(QFile::encodeName(path).constData(), record.data()) != USBQ_OK) {
    ShowMessage(QStringLiteral("情報が取得できませんでした。ファイルパスを確認してください。"));
    return;
  }
  AtfInfoDialog dialog(record, this);
  dialog.exec();
}

}  // namespace appforge
