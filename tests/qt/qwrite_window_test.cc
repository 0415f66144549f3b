// qwrite's window driven as a person would, against boards of the stand-in
// driver library: the write session's log lines, questions, error boxes and
// states, the command line, the file choice and the enabling rules.
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <memory>

#include "board_fixture.h"
#include "qt_test_support.h"
#include "qtsupport/about_box.h"
#include "qtsupport/help.h"
#include "qwrite_window.h"

namespace qttest {
namespace {

namespace control = qwrite::control;
using q4170test::SRecord;
using q4170test::WriteFile;

const QString kBanner = QStringLiteral("---------- Q4170 Flash Writer ----------\r\n\r\n");
const QString kConnecting = QStringLiteral("...デバイスと接続中です。\r\n");
const QString kConnected = QStringLiteral("...接続しました。\r\n");
const QString kErased = QStringLiteral("...フラッシュメモリを消去しました。\r\n");
const QString kWritten = QStringLiteral("...フラッシュメモリにバイナリデータを書き込みました。\r\n");
const QString kVerified = QStringLiteral("...フラッシュメモリのベリファイが完了しました。\r\n");
const QString kFinished = QStringLiteral("\r\n...正常に終了しました。\r\n");
// Unlike qupdate's, this stop line ends with a line end.
const QString kStop = QStringLiteral("\r\n### 実行を停止しました。\r\n");
const QString kConnectQuestion = QStringLiteral("最初に見つかったデバイスに対して書き込みます。よろしいですか？");
const QString kUnusableFile = QStringLiteral("選択したファイルは壊れているか、内容が不正です。\r\n");

// The program: 0x180 bytes at the start of the user-firmware area, with an
// S0 header and an S8 end record around them.
std::vector<std::uint8_t> ProgramBytes() {
  // 0x180 bytes make exactly twelve 32-byte records. ProgramText's loop needs the size to be a
  // multiple of 32, or the last record would read past the vector.
  std::vector<std::uint8_t> bytes(0x180);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::string ProgramText(std::uint32_t address = 0x40000) {
  const auto bytes = ProgramBytes();
  // The S0 header record comes first, then one S2 record for every 32 bytes, then the S8 end
  // record.
  std::string text = "S00600004844521B\r\n";
  for (std::size_t i = 0; i < bytes.size(); i += 32) {
    // S2 records carry 24-bit addresses. The default 0x40000 puts the data at the start of the
    // user-firmware area.
    text += SRecord('2', address + static_cast<std::uint32_t>(i), {bytes.begin() + i, bytes.begin() + i + 32}) + "\r\n";
  }
  return text + "S804000000FB\r\n";
}

// Each test starts without saved settings and with three input files: the S-format text saved as
// .mot and as .yex, and a 0x100-byte binary of 0x5A.
class QwriteWindowTest : public q4170test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    std::filesystem::remove(q4170test::SandboxFolder() / "config/Brindlemar/qcommon/settings.conf");
    files_ = q4170test::SandboxFolder() / "files";
    std::filesystem::create_directories(files_);
    WriteFile(files_ / "prog.mot", ProgramText());
    WriteFile(files_ / "debug.yex", ProgramText());
    WriteFile(files_ / "image.bin", std::string(0x100, '\x5A'));
  }
  void TearDown() override {
    window_.reset();  // closes a board still connected
    BoardTest::TearDown();
  }

  qwrite::QwriteWindow& Start(const QStringList& arguments) {
    // The window is built from the command line alone. A command-line file is checked when the
    // window opens, which is why UnreadableCommandLineFileIsReportedWhenTheWindowOpens waits for
    // its box.
    window_ = std::make_unique<qwrite::QwriteWindow>(qwrite::ParseCommandLine(arguments));
    window_->show();
    return *window_;
  }
  QString File(const char* name) const { return QString::fromStdString((files_ / name).string()); }

  QAbstractButton* Button(int id) const { return qtsupport::FindControl<QAbstractButton>(window_.get(), id); }
  void Click(int id) {
    QAbstractButton* button = Button(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
  }
  QString LogText() const { return qtsupport::FindControl<QPlainTextEdit>(window_.get(), control::kLog)->toPlainText(); }

  // "接続", "切断", "製品情報", "全消去" as the state table has them.
  void ExpectConnected(bool connected, bool eraseAll = false) {
    EXPECT_EQ(Button(control::kConnect)->isEnabled(), !connected);
    EXPECT_EQ(Button(control::kDisconnect)->isEnabled(), connected);
    EXPECT_EQ(Button(control::kProductInfo)->isEnabled(), connected);
    // Erase All is passed separately because it needs both a connection and the whole-flash area,
    // as EraseAllNeedsWholeFlashAndAConnectionAndErasesEverything shows.
    EXPECT_EQ(Button(control::kEraseAll)->isEnabled(), eraseAll);
  }
  // Files in TMPDIR, where the write command makes its work file (Qt keeps
  // a runtime folder there too).
  static std::size_t FilesInTmp() {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(q4170test::SandboxFolder() / "tmp")) {
      // Only regular files are counted, so the folder Qt keeps there does not disturb the count.
      files += entry.is_regular_file() ? 1 : 0;
    }
    return files;
  }
  static void ExpectNothingUnexpected(const ModalDriver& driver) {
    EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
    EXPECT_TRUE(driver.allStepsTaken());
  }

  std::filesystem::path files_;
  std::unique_ptr<qwrite::QwriteWindow> window_;
};

TEST_F(QwriteWindowTest, WritesAnSFormatFileIntoTheUserFirmwareArea) {
  MakeBoard("board");
  // Something in erase block 13, which an image inside block 12 leaves alone.
  const USBQ_HANDLE probe = Open();
  const std::uint8_t mark[4] = {1, 2, 3, 4};
  // 0x50000 lies in erase block 13. An image that ends inside block 12 must leave this mark in
  // place.
  ASSERT_EQ(USBQ_FlashWrite(probe, 0x50000, mark, sizeof mark), USBQ_OK);
  // Below the user-firmware area: system firmware and product information.
  const auto systemArea = FlashBytes(probe, 0, 0x40000);

  Start({File("prog.mot")});
  EXPECT_TRUE(Button(control::kWrite)->isEnabled());
  ModalDriver driver;
  // The first answer says Yes to the connect question. The second dismisses the box that reports
  // the connection.
  driver.Answer(QMessageBox::Yes).Answer(QMessageBox::Ok);
  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  ASSERT_EQ(driver.boxes().size(), 2);
  const SeenBox& question = driver.boxes()[0];
  EXPECT_EQ(question.title, qtsupport::ProgramName());
  EXPECT_EQ(question.text, kConnectQuestion);
  EXPECT_EQ(question.icon, QMessageBox::Question);
  EXPECT_EQ(question.defaultButton, QMessageBox::No);
  EXPECT_EQ(driver.boxes()[1].text, "USBデバイスに接続しました。");
  EXPECT_EQ(driver.boxes()[1].icon, QMessageBox::Information);
  EXPECT_EQ(LogText(), Shown(kBanner + kConnecting + kConnected + kErased + kWritten + kVerified + kFinished));

  const auto bytes = ProgramBytes();
  EXPECT_EQ(FlashBytes(probe, 0x40000, static_cast<std::uint32_t>(bytes.size())), bytes);
  EXPECT_EQ(FlashBytes(probe, 0x50000, 4), std::vector<std::uint8_t>(mark, mark + 4));
  EXPECT_TRUE(FlashBytes(probe, 0, 0x40000) == systemArea);
  // Unlike qupdate, qwrite stays connected after a successful write.
  ExpectConnected(true);
  // No work file may be left in TMPDIR after the write.
  EXPECT_EQ(FilesInTmp(), 0u);

  // Connected: the next write asks nothing and logs no connection lines.
  Click(control::kWrite);
  // The banner is logged again, but with no connect question and no connection lines.
  EXPECT_EQ(LogText(), Shown(kBanner + kErased + kWritten + kVerified + kFinished));
}

TEST_F(QwriteWindowTest, WritesABinaryImageOverTheWholeFlashErasingOnlyTheBlocksItCovers) {
  MakeBoard("board");
  const USBQ_HANDLE probe = Open();
  const auto aboveTheImage = FlashBytes(probe, 0x1000, 0x7F000);  // product record at 0x7000 included
  Start({"-allmemory", File("image.bin")});
  // Choosing whole flash is what makes the write ask a third question about erasing the system
  // area.
  Click(control::kWholeFlash);
  ModalDriver driver;
  // The answers are: Yes to connect, OK to the connected box, and Yes to the whole-flash warning.
  driver.Answer(QMessageBox::Yes).Answer(QMessageBox::Ok).Answer(QMessageBox::Yes);

  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  EXPECT_EQ(driver.boxes()[2].text, "全領域が対象となっています。システムファームや設定情報も消去されますがよろしいですか？");
  EXPECT_EQ(driver.boxes()[2].icon, QMessageBox::NoIcon);
  EXPECT_EQ(driver.boxes()[2].defaultButton, QMessageBox::No);
  EXPECT_EQ(LogText(), Shown(kBanner + kConnecting + kConnected + kErased + kWritten + kVerified + kFinished));
  // The binary is written from address 0, not from the user-firmware area, because the whole flash
  // was chosen.
  EXPECT_EQ(FlashBytes(probe, 0, 0x100), std::vector<std::uint8_t>(0x100, 0x5A));
  EXPECT_TRUE(FlashBytes(probe, 0x1000, 0x7F000) == aboveTheImage);
  // Whole flash together with a connection enables Erase All.
  ExpectConnected(true, true);
}

struct DeclinedCase {
  const char* name;
  QStringList arguments;
  bool chooseWholeFlash;
  std::vector<QMessageBox::StandardButton> answers;
  QString expectedLog;
};

// Failure messages show the case's name instead of its raw bytes.
void PrintTo(const DeclinedCase& c, std::ostream* out) { *out << c.name; }

class DeclinedQuestions : public QwriteWindowTest, public testing::WithParamInterface<DeclinedCase> {};

TEST_P(DeclinedQuestions, EndTheWriteWithoutTouchingTheBoardOrLeavingAWorkFile) {
  const DeclinedCase& c = GetParam();
  MakeBoard("board");
  const USBQ_HANDLE probe = Open();
  const auto before = FlashBytes(probe, 0, 0x80000);
  QStringList arguments = c.arguments;
  // Plain names in the case are turned into paths under files_, while options are passed on
  // unchanged.
  for (QString& argument : arguments) {
    if (!argument.startsWith('-')) argument = File(argument.toUtf8().constData());
  }
  Start(arguments);
  if (c.chooseWholeFlash) Click(control::kWholeFlash);
  ModalDriver driver;
  for (QMessageBox::StandardButton answer : c.answers) driver.Answer(answer);

  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  // Every case ends on the question it declines, and that question defaults to No.
  EXPECT_EQ(driver.boxes().back().defaultButton, QMessageBox::No);
  EXPECT_EQ(LogText(), Shown(c.expectedLog));
  // Declining at any point leaves the flash unchanged and removes the work file.
  EXPECT_EQ(FlashBytes(probe, 0, 0x80000), before);
  EXPECT_EQ(FilesInTmp(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    QwriteWindow, DeclinedQuestions,
    testing::Values(
        DeclinedCase{"Connection", {"prog.mot"}, false, {QMessageBox::No}, kBanner + "...処理をキャンセルしました。\r\n"},
        DeclinedCase{"DebugFile",
                     {"debug.yex"},
                     false,
                     {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No},
                     kBanner + kConnecting + kConnected},
        DeclinedCase{"WholeFlash",
                     {"-allmemory", "prog.mot"},
                     true,
                     {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No},
                     kBanner + kConnecting + kConnected}),
    [](const testing::TestParamInfo<DeclinedCase>& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  usbq4170::BoardFaults faults;
  QString caption, message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedWrite : public QwriteWindowTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedWrite, LeavesTheWindowDisconnectedAndAsksToConnectAgain) {
  const FailureCase& c = GetParam();
  // MakeBoard's second argument picks the ordinary USB interface, and the case's faults are set
  // before the window connects.
  MakeBoard("board", USBQ_IF_USB, c.faults);
  Start({File("prog.mot")});
  ModalDriver driver;
  driver.Answer(QMessageBox::Yes).Answer(QMessageBox::Ok).Answer(QMessageBox::Ok);

  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  ASSERT_EQ(driver.boxes().size(), 3);
  EXPECT_EQ(driver.boxes()[2].title, c.caption);
  // The box text goes through Shown because the message keeps its "\r\n" ending while the box
  // holds "\n".
  EXPECT_EQ(driver.boxes()[2].text, Shown(c.message));
  EXPECT_EQ(driver.boxes()[2].icon, QMessageBox::Critical);
  EXPECT_TRUE(LogText().endsWith(Shown("\r\n### " + c.message + kStop))) << Std(LogText());
  ExpectConnected(false);
  EXPECT_EQ(FilesInTmp(), 0u);

  // A failed write leaves the window disconnected, so the next Write asks the connect question
  // again.
  driver.Answer(QMessageBox::No);
  Click(control::kWrite);
  ExpectNothingUnexpected(driver);
  ASSERT_EQ(driver.boxes().size(), 4);
  EXPECT_EQ(driver.boxes()[3].text, kConnectQuestion);
}

INSTANTIATE_TEST_SUITE_P(QwriteWindow, FailedWrite,
                         testing::Values(FailureCase{"EchoTest", {.echoFails = true}, "通信エラー",
                                                     "デバイスとの通信ができません。\r\n"},
                                         FailureCase{"Verification", {.corruptWrites = true}, "ベリファイエラー",
                                                     "フラッシュに正しく書き込みができませんでした。\r\n"}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(QwriteCommandLine, AllMemoryInAnyCaseAnywhereAndTheFirstNonOptionIsTheFile) {
  struct Case {
    QStringList arguments;
    bool restricted;
    QString file;
  };
  const Case cases[] = {
      {{}, true, ""},
      {{"-UFIRMONLY", "a.s"}, true, "a.s"},
      {{"-allmemory"}, false, ""},
      {{"prog.mot", "-AllMemory"}, false, "prog.mot"},
      {{"-x", "/abs/first.mot", "second.mot"}, true, "/abs/first.mot"},
      {{"/tmp/x-ALLMEMORY/p.s"}, false, "/tmp/x-ALLMEMORY/p.s"},  // the whole line is searched
  };
  for (const Case& c : cases) {
    const qwrite::CommandLine line = qwrite::ParseCommandLine(c.arguments);
    EXPECT_EQ(line.restricted, c.restricted) << Std(c.arguments.join(' '));
    EXPECT_EQ(line.downloadFile, c.file) << Std(c.arguments.join(' '));
  }
}

TEST_F(QwriteWindowTest, RestrictionDecidesTheWholeFlashButton) {
  Start({});
  EXPECT_FALSE(Button(control::kWholeFlash)->isEnabled());
  EXPECT_TRUE(Button(control::kUserFirmwareOnly)->isChecked());
  ExpectConnected(false);
  // Write stays disabled until a file is named.
  EXPECT_FALSE(Button(control::kWrite)->isEnabled());
  // Building a new window replaces the old one, and the mixed-case option still enables whole
  // flash.
  Start({"-aLLmemory"});
  EXPECT_TRUE(Button(control::kWholeFlash)->isEnabled());
}

TEST_F(QwriteWindowTest, BinaryFileOnTheCommandLineIsAcceptedAtStartAndRefusedAtWrite) {
  MakeBoard("board");
  Start({File("image.bin")});
  // At start only the file's presence is checked, so a binary file still enables Write in
  // restricted mode.
  EXPECT_TRUE(Button(control::kWrite)->isEnabled());
  ModalDriver driver;
  driver.Answer(QMessageBox::Yes).Answer(QMessageBox::Ok).Answer(QMessageBox::Ok);

  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  const QString refusal = QStringLiteral("ユーザーファーム領域以外にデータがあります。\r\n");
  EXPECT_EQ(driver.boxes().back().title, "実行エラー");
  // The refusal comes after connecting, when the data turns out to lie outside the user-firmware
  // area.
  EXPECT_EQ(driver.boxes().back().text, Shown(refusal));
  EXPECT_EQ(LogText(), Shown(kBanner + kConnecting + kConnected + "\r\n### " + refusal + kStop));
  EXPECT_TRUE(std::filesystem::exists(files_ / "image.bin"));  // a binary download is never removed
  EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(QwriteWindowTest, UnreadableCommandLineFileIsReportedWhenTheWindowOpens) {
  ModalDriver driver;
  // The answer is queued before Start because the error box appears as soon as the window opens,
  // not on a click.
  driver.Answer(QMessageBox::Ok);
  Start({File("missing.mot")});
  // AwaitSteps runs the event loop until the box that opening raised has been answered.
  AwaitSteps(driver);

  ExpectNothingUnexpected(driver);
  EXPECT_EQ(driver.boxes()[0].title, "ファイルエラー");
  EXPECT_EQ(driver.boxes()[0].text, Shown(kUnusableFile));
  EXPECT_EQ(LogText(), Shown("\r\n### " + kUnusableFile));
  EXPECT_FALSE(Button(control::kWrite)->isEnabled());
  // The unusable path stays in the box, but Write remains disabled.
  EXPECT_EQ(qtsupport::FindControl<QLineEdit>(window_.get(), control::kDownloadFile)->text(), File("missing.mot"));
}

// Chooses `path` in the file dialog that "参照" opens; `filters` receives
// the dialog's name filters.
ModalDriver::Step Choose(const QString& path, QStringList* filters) {
  // The filters are copied out before the choice, because ChooseInFileDialog accepts the dialog
  // and closes it.
  return [path, filters](QWidget* window) {
    auto* dialog = qobject_cast<QFileDialog*>(window);
    ASSERT_NE(dialog, nullptr);
    *filters = dialog->nameFilters();
    ChooseInFileDialog(dialog, path);
  };
}

TEST_F(QwriteWindowTest, ChoosingABinaryFileSwitchesTheAreaButtons) {
  Start({"-ALLMEMORY"});
  QStringList filters;
  ModalDriver driver;
  driver.Then(Choose(File("image.bin"), &filters));
  Click(control::kBrowse);
  ExpectNothingUnexpected(driver);
  // Without the restriction, the dialog offers S-format, binary and all files, in that order.
  EXPECT_EQ(filters, (QStringList{"Sフォーマットファイル (*.mot *.s)", "バイナリファイル (*.bin)", "すべて (*)"}));
  EXPECT_TRUE(Button(control::kWholeFlash)->isChecked());
  // Choosing a binary file selects whole flash and disables the user-firmware-only button.
  EXPECT_FALSE(Button(control::kUserFirmwareOnly)->isEnabled());
  EXPECT_TRUE(Button(control::kWrite)->isEnabled());

  driver.Then(Choose(File("prog.mot"), &filters));
  Click(control::kBrowse);
  ExpectNothingUnexpected(driver);
  EXPECT_TRUE(Button(control::kUserFirmwareOnly)->isEnabled());
  // Choosing an S-format file enables the user-firmware-only button again, but leaves whole flash
  // selected.
  EXPECT_TRUE(Button(control::kWholeFlash)->isChecked());  // the area the binary choice left
  EXPECT_EQ(LogText(), Shown("バイナリファイルが選択されました。\r\nSフォーマットファイルが選択されました。\r\n"));
  auto* path = qtsupport::FindControl<QLineEdit>(window_.get(), control::kDownloadFile);
  EXPECT_EQ(path->text(), File("prog.mot"));
  // The cursor is at the end so the file name stays visible. The tooltip holds the full path.
  EXPECT_EQ(path->cursorPosition(), path->text().size());
  EXPECT_EQ(path->toolTip(), File("prog.mot"));
}

TEST_F(QwriteWindowTest, RestrictedChoiceOffersSFormatOnlyAndRefusesABinaryFile) {
  Start({});
  QStringList filters;
  ModalDriver driver;
  driver.Then(Choose(File("prog.mot"), &filters));
  Click(control::kBrowse);
  // In restricted mode only the S-format filter is offered.
  EXPECT_EQ(filters, QStringList{"Sフォーマットファイル (*.mot *.s)"});
  EXPECT_TRUE(Button(control::kWrite)->isEnabled());

  // A binary can still be chosen by typing its name. It is refused with an error box, and Write is
  // disabled again.
  driver.Then(Choose(File("image.bin"), &filters)).Answer(QMessageBox::Ok);
  Click(control::kBrowse);
  ExpectNothingUnexpected(driver);
  EXPECT_EQ(driver.boxes()[0].title, "ファイルエラー");
  EXPECT_FALSE(Button(control::kWrite)->isEnabled());
  EXPECT_TRUE(Button(control::kUserFirmwareOnly)->isChecked());
  EXPECT_EQ(LogText(), Shown("ファイルが選択されました。\r\n\r\n### " + kUnusableFile));
}

TEST_F(QwriteWindowTest, EraseAllNeedsWholeFlashAndAConnectionAndErasesEverything) {
  MakeBoard("board");
  const USBQ_HANDLE probe = Open();
  Start({"-allmemory"});
  ModalDriver driver;
  // The only box after Connect is the one reporting the connection.
  driver.Answer(QMessageBox::Ok);
  Click(control::kConnect);
  ExpectNothingUnexpected(driver);
  // Connected alone is not enough. Erase All waits for whole flash.
  ExpectConnected(true, false);
  Click(control::kWholeFlash);
  ExpectConnected(true, true);

  driver.Answer(QMessageBox::No);
  Click(control::kEraseAll);
  // Answering No leaves the flash as it was, and the product record at 0x7000 still differs from
  // erased bytes.
  EXPECT_NE(FlashBytes(probe, 0x7000, 2), std::vector<std::uint8_t>(2, 0xFF));  // product record still there

  driver.Answer(QMessageBox::Yes);
  Click(control::kEraseAll);
  ExpectNothingUnexpected(driver);
  // boxes()[0] is the connection box. [1] is the question answered No and [2] the same question
  // answered Yes.
  EXPECT_EQ(driver.boxes()[1].text,
            "フラッシュメモリ全体を消去します。消去したシステムファームを復帰する場合に使用します。\n"
            "通常の書込みには必要ありません。続けますか?");
  EXPECT_EQ(driver.boxes()[1].icon, QMessageBox::NoIcon);
  // After the Yes, every byte of the 0x80000-byte flash reads 0xFF.
  EXPECT_EQ(FlashBytes(probe, 0, 0x80000), std::vector<std::uint8_t>(0x80000, 0xFF));
  // Erase All writes only its erased line, with no banner.
  EXPECT_EQ(LogText(), Shown(kErased));  // no banner

  Click(control::kUserFirmwareOnly);
  // Going back to user-firmware-only disables Erase All even while connected.
  ExpectConnected(true, false);
  Click(control::kDisconnect);
  ExpectConnected(false);
}

TEST_F(QwriteWindowTest, ProductInformationReadFailureDisconnects) {
  MakeBoard("board");
  Start({});
  ModalDriver driver;
  driver.Answer(QMessageBox::Ok);
  Click(control::kConnect);
  SetFaults("board", {.readFails = true});
  driver.Answer(QMessageBox::Ok);
  Click(control::kProductInfo);

  ExpectNothingUnexpected(driver);
  // Box [1] follows the connection box. A failed product-information read disconnects instead of
  // leaving a broken connection open.
  EXPECT_EQ(driver.boxes()[1].text, "通信エラーが発生しました。");
  EXPECT_EQ(driver.boxes()[1].icon, QMessageBox::NoIcon);
  ExpectConnected(false);
}

TEST_F(QwriteWindowTest, AboutBoxShowsTheProjectVersionAndHelpReportsAMissingFile) {
  Start({});
  EXPECT_EQ(window_->aboutAction()->text(), "qwrite のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  QString title, version;
  ModalDriver driver;
  driver.Then([&](QWidget* box) {
    title = box->windowTitle();
    version = qtsupport::FindControl<QLabel>(box, qtsupport::kAboutVersionTextId)->text();
    qtsupport::FindControl<QAbstractButton>(box, 1)->click();
  });
  window_->aboutAction()->trigger();
  // The help file is absent in the test sandbox, so Help reports it in a box.
  driver.Answer(QMessageBox::Ok);
  Click(control::kHelp);

  ExpectNothingUnexpected(driver);
  EXPECT_EQ(title, "Q4170FlashWriterのﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_EQ(version, BRINDLEMAR_VERSION);
  // The box names the path where the help file was looked for.
  EXPECT_TRUE(driver.boxes()[0].text.contains(qtsupport::HelpFilePath(qtsupport::ProgramName() + ".chm")));
}

TEST_F(QwriteWindowTest, EnterInTheFileBoxEndsTheProgram) {
  Start({});
  QTest::keyClick(qtsupport::FindControl<QLineEdit>(window_.get(), control::kDownloadFile), Qt::Key_Return);
  EXPECT_FALSE(window_->isVisible());
  // Enter in the file box rejects the dialog instead of starting a write.
  EXPECT_EQ(window_->result(), QDialog::Rejected);
}

TEST_F(QwriteWindowTest, EveryTextHasItsGlyphsInAJapaneseFace) {
  Start({"-allmemory"});
  EXPECT_EQ(MissingGlyphs(window_.get()), "");
  const QFont logFont = qtsupport::FindControl<QPlainTextEdit>(window_.get(), control::kLog)->font();
  EXPECT_EQ(QFontInfo(logFont).family(), "IPAPMincho");
  // The log's character cell is expected to be between 11 and 13 pixels high.
  EXPECT_LE(QFontMetrics(logFont).height(), 13);  // the character cell the log asks for
  EXPECT_GE(QFontMetrics(logFont).height(), 11);
  EXPECT_EQ(QFontInfo(window_->font()).family(), "IPAPGothic");

  ModalDriver driver;
  // The settings dialog must also use the window's face and have a glyph for every character.
  driver.Then([](QWidget* dialog) {
    EXPECT_EQ(MissingGlyphs(dialog), "");
    EXPECT_EQ(QFontInfo(dialog->font()).family(), "IPAPGothic");
    dialog->close();
  });
  Click(control::kSettings);
  ExpectNothingUnexpected(driver);
}

}  // namespace
}  // namespace qttest
