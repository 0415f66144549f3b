// appforge's Test page and information dialog against boards of the
// stand-in driver library: the two states, user commands and the bytes a
// program sends, downloads, the information dialog, the messages of each
// failure, and the end of the connection when the program ends.
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <memory>

#include "appforge/atf_builder.h"
#include "appforge_sheet.h"
#include "atf_info_dialog.h"
#include "board_fixture.h"
#include "board_program.h"
#include "qt_test_support.h"

namespace qttest {
namespace {

namespace control = appforge::test_control;
namespace fs = std::filesystem;
using q4170test::WriteFile;

// SetUp clears the settings under these names, so no test sees a file name or an author stored by
// another.
QSettings Store() { return QSettings(QStringLiteral("Brindlemar"), QStringLiteral("appforge")); }

class TestPageTest : public q4170test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    QSettings store = Store();
    store.clear();
    store.sync();
    files_ = q4170test::SandboxFolder() / "test-page-files";
    fs::remove_all(files_);
    fs::create_directories(files_);
    // The map places the program at 0x1000 to 0x1003, main at 0x1010 and the command handler at
    // 0x1020. The information test reads these values back.
    WriteFile(files_ / "prog.map",
              "SEGMENT\nP H1000 x H1100 H00001000 CODE(R)\nSYMBOL\n_ATF_TOP H1000\n_ATF_BTM H1003\n"
              "_ATF_Main H00001010\n_ATF_Command H00001020\n");
    // A four-byte S1 record at 0x1000, matching the map's top and bottom symbols.
    WriteFile(files_ / "prog.mot", q4170test::SRecord('1', 0x1000, {0xFF, 0xFF, 0x02, 0x5A}) + "\n");
  }
  void TearDown() override {
    // The sheet is destroyed first, so anything it does on its way out happens before the
    // fixture's own teardown.
    sheet_.reset();
    BoardTest::TearDown();
  }

  // Starts with an empty command line and shows the Test page. Calling it again replaces the
  // sheet.
  appforge::AppforgeSheet& Start() {
    sheet_ = std::make_unique<appforge::AppforgeSheet>(appforge::CommandLine{});
    sheet_->show();
    sheet_->pages()->setCurrentIndex(1);
    return *sheet_;
  }
  QString File(const char* name) const { return QString::fromStdString((files_ / name).string()); }
  std::string Build(const char* name, const std::string& description = "Blink") {
    const fs::path out = files_ / name;
    EXPECT_EQ(appforge::BuildAtfFile({.programPath = files_ / "prog.mot",
                                      .mapPath = files_ / "prog.map",
                                      .outputPath = out,
                                      .description = description,
                                      .author = "Brindlemar Ltd.",
                                      .programVersion = 0x0001000A,
                                      .requiredFirmwareVersion = 0x00030000,
                                      .type = 0,
                                      .key = {}}),
              appforge::kBuildOk);
    return out.string();
  }
  QAbstractButton* Button(int id) const { return qtsupport::FindControl<QAbstractButton>(sheet_.get(), id); }
  QLineEdit* Edit(int id) const { return qtsupport::FindControl<QLineEdit>(sheet_.get(), id); }
  QString Received() const { return qtsupport::FindControl<QPlainTextEdit>(sheet_.get(), control::kReceived)->toPlainText(); }
  // Clicks and answers the boxes it brings with OK; the boxes' texts.
  QList<SeenBox> ClickAnswering(int id, int boxes) {
    // One OK answer is queued per expected box. A box beyond those, or an answer left unused,
    // fails the test.
    ModalDriver driver;
    for (int i = 0; i < boxes; ++i) driver.Answer(QMessageBox::Ok);
    Button(id)->click();
    EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
    EXPECT_TRUE(driver.allStepsTaken());
    return driver.boxes();
  }
  // Connect is enabled only while disconnected, and Disconnect, Send and Download only while
  // connected. Browse and Information work in both states.
  void ExpectConnected(bool connected) {
    EXPECT_EQ(Button(control::kConnect)->isEnabled(), !connected);
    for (int id : {control::kDisconnect, control::kSend, control::kDownload}) {
      EXPECT_EQ(Button(id)->isEnabled(), connected) << id;
    }
    EXPECT_TRUE(Button(control::kBrowse)->isEnabled());
    EXPECT_TRUE(Button(control::kInformation)->isEnabled());
  }
  // The driver library's log of calls made on the board named "board". The tests check its
  // entries.
  std::vector<std::string> Calls() const { return usbq4170::AtfCallLog(boards_ / "board"); }

  fs::path files_;
  std::unique_ptr<appforge::AppforgeSheet> sheet_;
};

TEST_F(TestPageTest, EndToEndBuildDownloadSendAndSeeTheBoardsBytes) {
  MakeBoard("board");
  Start();
  EXPECT_EQ(MissingGlyphs(sheet_.get()), QString());
  // Built on the Create page, proposed on the Test page.
  sheet_->pages()->setCurrentIndex(0);
  Edit(appforge::create_control::kProgramFile)->setText(File("prog.mot"));
  Edit(appforge::create_control::kMapFile)->setText(File("prog.map"));
  {
    ModalDriver driver;
    // The save dialog gets made.atf and the success box gets an OK. The Test page then proposes
    // the file just built.
    driver.Then([&](QWidget* dialog) { ChooseInFileDialog(dialog, File("made.atf")); }).Answer(QMessageBox::Ok);
    Button(appforge::create_control::kCreate)->click();
    ASSERT_TRUE(driver.allStepsTaken());
  }
  sheet_->pages()->setCurrentIndex(1);
  EXPECT_EQ(Edit(control::kFileName)->text(), File("made.atf"));

  ExpectConnected(false);
  Button(control::kConnect)->click();
  ExpectConnected(true);
  // A download over the connection reports with exactly one information box.
  const auto boxes = ClickAnswering(control::kDownload, 1);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].text, "ファイルをダウンロードしました。");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Information);

  Edit(control::kCommand)->setText("100");
  Edit(control::kParam1)->setText("0x64");
  Edit(control::kParam2)->setText("");
  Button(control::kSend)->click();
  // Command is read as decimal (100 is 0x64), Param1 accepts a 0x prefix, and an empty Param2
  // gives 0.
  EXPECT_EQ(Calls().back(), "user-command 0x00000064 0x00000064 0x00000000");
  // The board's twelve bytes are the three values, four bytes each with the low byte first. Each
  // byte shows as two hex digits and a space, after a leading newline.
  const QString answer = QStringLiteral("\n64 00 00 00 64 00 00 00 00 00 00 00 ");
  // Bytes are taken one per tick, so the text is polled for up to five seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Received() == answer; }, 5000)) << Std(Received());

  Edit(control::kCommand)->setText(" 7zz");
  Edit(control::kParam1)->setText("010");
  Edit(control::kParam2)->setText("99999999999");
  Button(control::kSend)->click();
  // Leading spaces are skipped and trailing letters ignored (7). A leading 0 reads as octal (010
  // is 8), and a value past 32 bits becomes 0xFFFFFFFF.
  EXPECT_EQ(Calls().back(), "user-command 0x00000007 0x00000008 0xFFFFFFFF");
}

TEST_F(TestPageTest, TakesOneReceivedBytePerTick) {
  const fs::path board = MakeBoard("board");
  Start();
  Button(control::kConnect)->click();
  ASSERT_TRUE(usbq4170::QueueBoardBytes(board, std::vector<std::uint8_t>{0x01, 0xAB}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Received().isEmpty(); }, 2000));
  // Of the two queued bytes, only one is taken on the first tick. The other still waits on the
  // board.
  EXPECT_EQ(Received(), "01 ");
  EXPECT_EQ(usbq4170::WaitingBoardBytes(board), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Received() == "01 AB "; }, 2000)) << Std(Received());

  // Disconnected, nothing more is taken.
  Button(control::kDisconnect)->click();
  ExpectConnected(false);
  ASSERT_TRUE(usbq4170::QueueBoardBytes(board, std::vector<std::uint8_t>{0x02}));
  // Three ticks would be enough to take the queued byte if the page were still reading.
  QTest::qWait(3 * appforge::kReceiveTickMs);
  EXPECT_EQ(Received(), "01 AB ");
}

TEST_F(TestPageTest, AFullReceivedEditDropsItsOlderHalf) {
  Start();
  // The page's append is called directly, with no board involved.
  appforge::TestPage* page = sheet_->testPage();
  // With a limit of 10 characters, text that would pass the limit first drops the older half.
  page->setReceivedLimit(10);
  page->AppendReceived("0123456");
  page->AppendReceived("789");  // 10 characters: still within the limit
  EXPECT_EQ(Received(), "0123456789");
  page->AppendReceived("AB");  // 12 > 10: the last 5 are kept, then the new text
  EXPECT_EQ(Received(), "56789AB");
  // An empty append leaves the edit empty, even though it adds nothing.
  page->AppendReceived("");
  EXPECT_EQ(Received(), "");
}

TEST_F(TestPageTest, InformationWorksWithoutAConnection) {
  Start();
  // A 40-character description, longer than the ATF file's description field.
  Edit(control::kFileName)->setText(QString::fromStdString(Build("info.atf", std::string(40, 'x'))));
  ModalDriver driver;
  QMap<int, QString> shown;
  QString title;
  driver.Then([&](QWidget* dialog) {
    title = dialog->windowTitle();
    // Controls missing from the dialog stay out of the map, so a wrong id shows up as an empty
    // string in the checks below.
    for (int id : {1005, 1006, 1007, 1008, 1009, 1010, 1011, 1021, 1022}) {
      if (auto* edit = qtsupport::FindControl<QLineEdit>(dialog, id)) shown[id] = edit->text();
    }
    EXPECT_EQ(MissingGlyphs(dialog), QString());
    static_cast<QDialog*>(dialog)->accept();
  });
  Button(control::kInformation)->click();
  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_EQ(title, "ATFファイルの情報");
  namespace id = appforge::info_control;
  // Each value shows as eight hexadecimal digits. The addresses come from the map written in
  // SetUp.
  EXPECT_EQ(shown[id::kFormatVersion], "00020000");
  EXPECT_EQ(shown[id::kRequiredFirmwareVersion], "00030000");
  EXPECT_EQ(shown[id::kProgramVersion], "0001000A");
  EXPECT_EQ(shown[id::kProgramStart], "00001000");
  EXPECT_EQ(shown[id::kProgramEnd], "00001003");
  EXPECT_EQ(shown[id::kCommandHandler], "00001020");
  EXPECT_EQ(shown[id::kMainFunction], "00001010");
  EXPECT_EQ(shown[id::kDescription], QString(32, 'x'));  // cut at 32 characters: the field has no NUL
  EXPECT_EQ(shown[id::kAuthor], "Brindlemar Ltd.");
}

TEST_F(TestPageTest, EachFailureShowsItsMessage) {
  WriteFile(files_ / "broken.atf", "not an ATF file");
  Start();
  // No board at all.
  auto boxes = ClickAnswering(control::kConnect, 1);
  // With no board, Connect fails with one box titled with the program's name, and the page stays
  // disconnected.
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].text, "接続できませんでした。");
  EXPECT_EQ(boxes[0].title, qtsupport::ProgramName());
  ExpectConnected(false);

  MakeBoard("board");
  Button(control::kConnect)->click();
  ExpectConnected(true);
  // Each case sets the file name and command, clicks one button and expects one box with no icon,
  // while the connection stays up.
  struct Case {
    int button;
    QString fileName;
    QString command;
    QString message;
  } cases[] = {
      {control::kSend, "", "", "「Command」に値を入力してください。"},
      {control::kDownload, "", "1", "ファイル名を入力してください。"},
      {control::kInformation, "", "1", "ファイル名を入力してください。"},
      {control::kDownload, File("broken.atf"), "1", "ダウンロードに失敗しました。"},
      {control::kInformation, File("broken.atf"), "1", "情報が取得できませんでした。ファイルパスを確認してください。"},
      {control::kInformation, File("none.atf"), "1", "情報が取得できませんでした。ファイルパスを確認してください。"},
  };
  for (const Case& c : cases) {
    Edit(control::kFileName)->setText(c.fileName);
    Edit(control::kCommand)->setText(c.command);
    boxes = ClickAnswering(c.button, 1);
    ASSERT_EQ(boxes.size(), 1) << Std(c.message);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    ExpectConnected(true);
  }
  // rfind from position 0 checks for the prefix, so none of the failures reached the board as a
  // user command.
  for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("user-command", 0), std::string::npos) << call;
}

TEST_F(TestPageTest, TheProgramsEndStopsTheBoardsProgramAndCloses) {
  MakeBoard("board");
  Start();
  Button(control::kConnect)->click();
  sheet_->pages()->setCurrentIndex(0);  // leaving the page keeps the connection
  EXPECT_TRUE(sheet_->testPage()->connected());
  qtsupport::FindControl<QPushButton>(sheet_.get(), appforge::sheet_control::kQuit)->click();
  sheet_.reset();
  // The log holds exactly these three calls: the main and command addresses set to 0, then close.
  // Connecting itself logs nothing.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"set-main 0x00000000", "set-command 0x00000000", "close"}));
}

}  // namespace
}  // namespace qttest
