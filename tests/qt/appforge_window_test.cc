// appforge's sheet and Create page driven as a person would: the checks in
// their order, the save dialog, the build's messages, the stored settings
// and the command line.
#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <memory>

#include "appforge/atf_format.h"
#include "appforge_sheet.h"
#include "qt_test_support.h"
#include "sandbox.h"

namespace qttest {
namespace {

namespace control = appforge::create_control;
using q4170test::SRecord;
using q4170test::WriteFile;

// The box text shown after a successful build.
const QString kCreated = QStringLiteral("正常にファイルが作成されました。");

QSettings Store() { return QSettings(QStringLiteral("Brindlemar"), QStringLiteral("appforge")); }

// Writes `segments` identical code segment lines, then the top and bottom symbols. A map with 21
// segments makes the build fail.
std::string MapText(int segments) {
  std::string text = "SEGMENT\n";
  for (int i = 0; i < segments; ++i) text += "P" + std::to_string(i) + " H1000 x H1000 H00001000 CODE(R)\n";
  return text + "SYMBOL\n_ATF_TOP H1000\n_ATF_BTM H1003\n";
}

// No boards are used here, only settings and files, and both are reset for each test.
class AppforgeWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    QSettings store = Store();
    store.clear();
    store.sync();
    files_ = q4170test::SandboxFolder() / "appforge-files";
    std::filesystem::remove_all(files_);
    std::filesystem::create_directories(files_);
    WriteFile(files_ / "prog.mot", SRecord('1', 0x1000, {0xFF, 0xFF, 0x02}) + "\n");
    WriteFile(files_ / "prog.map", MapText(1));
  }

  // Assigning a new sheet destroys any earlier one, so a test can start again with other
  // arguments.
  appforge::AppforgeSheet& Start(const QStringList& arguments = {}) {
    sheet_ = std::make_unique<appforge::AppforgeSheet>(appforge::ParseCommandLine(arguments));
    sheet_->show();
    return *sheet_;
  }
  QString File(const char* name) const { return QString::fromStdString((files_ / name).string()); }
  QLineEdit* Edit(int id) const { return qtsupport::FindControl<QLineEdit>(sheet_.get(), id); }
  void Fill(const QString& program, const QString& map) {
    Edit(control::kProgramFile)->setText(program);
    Edit(control::kMapFile)->setText(map);
  }
  void Create() { qtsupport::FindControl<QPushButton>(sheet_.get(), control::kCreate)->click(); }
  // Reads through a fresh settings object, so it sees what the sheet has stored.
  static QVariant Stored(const char* key) { return Store().value(QString::fromLatin1(key)); }
  // Checks that no unexpected box appeared and that every queued step was used.
  static void ExpectNothingUnexpected(const ModalDriver& driver) {
    EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
    EXPECT_TRUE(driver.allStepsTaken());
  }

  std::filesystem::path files_;
  std::unique_ptr<appforge::AppforgeSheet> sheet_;
};

TEST_F(AppforgeWindowTest, IsASheetOfTwoPagesWithQuitAndNoOk) {
  auto& sheet = Start();
  EXPECT_EQ(sheet.windowTitle(), "Appforge");
  ASSERT_EQ(sheet.pages()->count(), 2);
  EXPECT_EQ(sheet.pages()->tabText(0), "作成");
  EXPECT_EQ(sheet.pages()->tabText(1), "テスト");
  auto* quit = qtsupport::FindControl<QPushButton>(&sheet, appforge::sheet_control::kQuit);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), "終了");
  EXPECT_TRUE(quit->isVisible());
  // The sheet's OK button exists but is hidden, and Quit is the visible one.
  EXPECT_FALSE(qtsupport::FindControl<QPushButton>(&sheet, appforge::sheet_control::kOk)->isVisible());
  EXPECT_TRUE(sheet.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(sheet.actions().front()->text(), "最小化(&N)");
  // The about action comes last among the sheet's actions, after the minimize action.
  EXPECT_EQ(sheet.actions().back()->text(), "appforge のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  EXPECT_EQ(Edit(control::kAuthor)->text(), "Brindlemar Ltd.");
  EXPECT_EQ(Edit(control::kRequiredFirmwareVersion)->text(), "00030000");
  EXPECT_EQ(MissingGlyphs(&sheet), QString());

  ModalDriver driver;
  QString version;
  driver.Then([&](QWidget* about) {
    EXPECT_EQ(about->windowTitle(), "appforgeのﾊﾞｰｼﾞｮﾝ情報");
    // The label with id 1010 holds the version. If it is missing, the version stays empty and the
    // check below fails.
    if (auto* label = qtsupport::FindControl<QLabel>(about, 1010)) version = label->text();
    static_cast<QDialog*>(about)->accept();
  });
  sheet.aboutAction()->trigger();
  ExpectNothingUnexpected(driver);
  EXPECT_EQ(version, BRINDLEMAR_VERSION);

  // Quit hides the sheet.
  quit->click();
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(AppforgeWindowTest, ChecksTheFieldsInOrderAndStoresAnEmptyPathWhenOneFails) {
  // Each failed check replaces this stored path with an empty one.
  Store().setValue("Option/LastDownloadFile", "/earlier/prog.atf");
  Start();
  Edit(control::kAuthor)->setText("Someone");
  struct Step {
    QString program, map, firmware, message;
  } steps[] = {
      {"", "", "", "プログラムファイルが選択されていません。"},
      {"", "x.map", "00030000", "プログラムファイルが選択されていません。"},
      {"x.s", "", "", "マップファイルが選択されていません。"},
      {"x.s", "x.map", "", "要求するサービスのバージョンが入力されていません。"},
  };
  // The program file is checked first even when the map and firmware are filled in. The map comes
  // next, then the firmware version.
  for (const Step& step : steps) {
    Fill(step.program, step.map);
    Edit(control::kRequiredFirmwareVersion)->setText(step.firmware);
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    Create();
    ExpectNothingUnexpected(driver);
    ASSERT_EQ(driver.boxes().size(), 1);
    EXPECT_EQ(driver.boxes()[0].text, step.message);
    EXPECT_EQ(driver.boxes()[0].title, qtsupport::ProgramName());
    EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(Stored("Option/LastDownloadFile"), "");
    // The author is stored even though the build stopped at a check.
    EXPECT_EQ(Stored("Option/Manufacture"), "Someone");
  }
}

TEST_F(AppforgeWindowTest, CancellingTheSaveDialogStoresNothing) {
  Store().setValue("Option/LastDownloadFile", "/earlier/prog.atf");
  Store().setValue("Option/Manufacture", "Earlier Ltd.");
  Start();
  Fill(File("prog.mot"), File("prog.map"));
  Edit(control::kAuthor)->setText("Someone else");
  ModalDriver driver;
  QString proposed;
  // The save dialog is inspected and then cancelled.
  driver.Then([&](QWidget* window) {
    auto* dialog = qobject_cast<QFileDialog*>(window);
    ASSERT_NE(dialog, nullptr);
    proposed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), "atf");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"ATFファイル (*.atf)"});
    dialog->reject();
  });
  Create();
  ExpectNothingUnexpected(driver);
  // The proposed name is the program file's stem with .atf.
  EXPECT_EQ(proposed, "prog.atf");
  // Both stored values keep what they held before Create was clicked.
  EXPECT_EQ(Stored("Option/LastDownloadFile"), "/earlier/prog.atf");
  EXPECT_EQ(Stored("Option/Manufacture"), "Earlier Ltd.");
}

TEST_F(AppforgeWindowTest, BuildsTheFileReadingTheVersionsAsHexadecimal) {
  Start();
  Fill(File("prog.mot"), File("prog.map"));
  Edit(control::kDescription)->setText("テスト用");
  Edit(control::kProgramVersion)->setText("0001000A");
  // "  0x20000zz" gives 0x20000: leading spaces are skipped, a 0x prefix is allowed and trailing
  // letters are ignored. Likewise, 0001000A gives 0x0001000A.
  Edit(control::kRequiredFirmwareVersion)->setText("  0x20000zz");
  ModalDriver driver;
  driver.Then([&](QWidget* dialog) { ChooseInFileDialog(dialog, File("made.atf")); }).Answer(QMessageBox::Ok);
  Create();
  ExpectNothingUnexpected(driver);
  ASSERT_EQ(driver.boxes().size(), 1);
  EXPECT_EQ(driver.boxes()[0].text, kCreated);
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Information);

  const auto loaded = appforge::LoadAtfFile((files_ / "made.atf").string());
  // Loading the new file confirms the header fields the page filled in.
  ASSERT_TRUE(loaded && loaded->read.file);
  const appforge::AtfHeader& header = loaded->read.file->header;
  EXPECT_EQ(header.programVersion, 0x0001000Au);
  EXPECT_EQ(header.requiredFirmwareVersion, 0x20000u);
  EXPECT_EQ(header.type, 0);
  EXPECT_EQ(std::string(appforge::AtfText(header.description)), "テスト用");  // the locale's 8-bit text (UTF-8 here)
  EXPECT_EQ(std::string(appforge::AtfText(header.author)), "Brindlemar Ltd.");
  // After a successful build, both the path and the author are stored. The author is the field's
  // default here.
  EXPECT_EQ(Stored("Option/LastDownloadFile"), File("made.atf"));
  EXPECT_EQ(Stored("Option/Manufacture"), "Brindlemar Ltd.");

  // The next start proposes the stored author.
  Store().setValue("Option/Manufacture", "Next Ltd.");
  // A new sheet reads the stored author into its field.
  Start();
  EXPECT_EQ(Edit(control::kAuthor)->text(), "Next Ltd.");
}

TEST_F(AppforgeWindowTest, AFailedBuildShowsItsMessageAndStillStoresThePath) {
  // A map with lowercase segment attributes gives the map format error.
  WriteFile(files_ / "lower.map", "SEGMENT\nP H1000 x H1000 H00001000 code(r)\nSYMBOL\n_ATF_TOP H1\n_ATF_BTM H2\n");
  WriteFile(files_ / "many.map", MapText(21));
  WriteFile(files_ / "bad.mot", "S1051000AABB00\n");
  struct Case {
    const char* program;
    const char* map;
    QString message;
  } cases[] = {
      {"prog.mot", "none.map", "ファイルのオープン、または、作成に失敗しました。"},
      {"prog.mot", "lower.map", "マップファイルのフォーマットにエラーがあります。"},
      {"bad.mot", "prog.map", "プログラムファイルにエラーがあります。"},
      {"prog.mot", "many.map", "エラーが発生しました。"},  // 0x80000000: no file was made
  };
  Start();
  // Each failure shows its box with no icon and leaves no file behind, yet the chosen path is
  // still stored.
  for (const Case& c : cases) {
    Fill(File(c.program), File(c.map));
    ModalDriver driver;
    driver.Then([&](QWidget* dialog) { ChooseInFileDialog(dialog, File("failed.atf")); }).Answer(QMessageBox::Ok);
    Create();
    ExpectNothingUnexpected(driver);
    ASSERT_EQ(driver.boxes().size(), 1) << c.map;
    EXPECT_EQ(driver.boxes()[0].text, c.message);
    EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(std::filesystem::exists(files_ / "failed.atf"));
    EXPECT_EQ(Stored("Option/LastDownloadFile"), File("failed.atf"));
  }
}

TEST_F(AppforgeWindowTest, TheCommandLineFillsBothPathsForOneDotSFile) {
  // An uppercase .S is accepted, and its map path keeps the folder and stem.
  Start({"/work/PROG.S"});
  EXPECT_EQ(Edit(control::kProgramFile)->text(), "/work/PROG.S");
  EXPECT_EQ(Edit(control::kMapFile)->text(), "/work/PROG.map");
  // A .mot file, two arguments, or a folder named with .s holding a file without it each leave
  // both paths empty.
  for (const QStringList& arguments : {QStringList{"/work/prog.mot"}, QStringList{"a.s", "b.s"}, QStringList{"/w.s/prog"}}) {
    Start(arguments);
    EXPECT_EQ(Edit(control::kProgramFile)->text(), "") << Std(arguments.join(' '));
    EXPECT_EQ(Edit(control::kMapFile)->text(), "");
  }
  // Only the last extension is replaced, dots in folder names are kept, and a name without an
  // extension gets .map added.
  EXPECT_EQ(appforge::MapPathFor("/a.b/prog.v2.s"), "/a.b/prog.v2.map");
  EXPECT_EQ(appforge::MapPathFor("/a.b/prog"), "/a.b/prog.map");
}

TEST_F(AppforgeWindowTest, BrowsingForTheProgramProposesItsMap) {
  Start();
  QStringList filters;
  {
    ModalDriver driver;
    driver.Then([&](QWidget* dialog) {
      filters = qobject_cast<QFileDialog*>(dialog)->nameFilters();
      ChooseInFileDialog(dialog, File("prog.mot"));
    });
    qtsupport::FindControl<QPushButton>(sheet_.get(), control::kBrowseProgram)->click();
    ExpectNothingUnexpected(driver);
  }
  // The program browser offers S-format files and all files.
  EXPECT_EQ(filters, (QStringList{"Sフォーマット (*.s *.mot)", "全てのファイル (*)"}));
  EXPECT_EQ(Edit(control::kProgramFile)->text(), File("prog.mot"));
  // Choosing the program proposes the map beside it, with the cursor at the end of the path.
  EXPECT_EQ(Edit(control::kMapFile)->text(), File("prog.map"));
  EXPECT_EQ(Edit(control::kMapFile)->cursorPosition(), File("prog.map").size());

  ModalDriver mapDriver;
  mapDriver.Then([&](QWidget* dialog) { ChooseInFileDialog(dialog, File("prog.mot")); });
  qtsupport::FindControl<QPushButton>(sheet_.get(), control::kBrowseMap)->click();
  ExpectNothingUnexpected(mapDriver);
  // The map browser takes whatever file is chosen, whatever its extension.
  EXPECT_EQ(Edit(control::kMapFile)->text(), File("prog.mot"));
}

}  // namespace
}  // namespace qttest
