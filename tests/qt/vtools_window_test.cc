// vtools's window and command line: the "-TITLE:" option, the variant it
// selects, the rows with their icons and texts, the about box.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "qt_test_support.h"
#include "vtools_window.h"

namespace qttest {
namespace {

namespace control = vtools::control;
using vtools::Variant;

// Pairs a raw command line with the title that ReadTitleOption must take from it.
struct TitleCase {
  QString commandLine;
  QString title;
};

// The cases set the parsing rules. The option name matches in any case, even after a second dash.
// The value keeps its own case. Spaces, tabs, line breaks and quotes after the colon are skipped,
// and the value stops at the next whitespace or quote. Only the first -TITLE: counts, and "-TITLE"
// with no colon gives an empty title. Upper-casing "Straße" makes it one character longer ("SS"),
// so an offset found in an upper-cased copy would land one place late.
TEST(VtoolsTitleOption, TakesTheTokenAfterTheOptionInItsOwnCase) {
  const TitleCase cases[] = {
      {"", ""},
      {"-TITLE:USBV-V0i0dAdiza", "USBV-V0i0dAdiza"},
      {"-title:usbv-v0i0dadiza", "usbv-v0i0dadiza"},
      {"-TiTlE:USBV-Z0a0zAzadi -other", "USBV-Z0a0zAzadi"},
      {"-TITLE:\t \"USBV-V0i0dAdiza\" x", "USBV-V0i0dAdiza"},  // quotes and tabs around the value
      {"-TITLE:\r\n\"A\tB", "A"},
      {"-TITLE:A\"B", "A"},
      {"-TITLE:", ""},
      {"-TITLE:\"\" next", "next"},                      // the set is skipped whatever follows
      {"-x -TITLE:first -TITLE:second", "first"},
      {"-TITLE", ""},
      {"Straße -TITLE:ß-V", "ß-V"},                     // upper-casing would move "ß" by one
      {"--TITLE:X", "X"},
  };
  // Each failure names its command line. The JoinArguments check after the loop shows that a value
  // passed as a separate argument is still found, because whitespace after the colon is skipped.
  for (const TitleCase& c : cases) EXPECT_EQ(vtools::ReadTitleOption(c.commandLine), c.title) << Std(c.commandLine);
  // A value given as the next argument of the program.
  EXPECT_EQ(vtools::ReadTitleOption(vtools::JoinArguments({"-TITLE:", "USBV-V0i0dAdiza"})), "USBV-V0i0dAdiza");
}

// Holds one window at a time, so each test or case works on a window built only from its own
// command line.
class VtoolsWindowTest : public testing::Test {
 protected:
  // Replacing window_ destroys the previous window. The window receives only the parsed title, so
  // each case tests ReadTitleOption and the window's handling of the title together.
  vtools::VtoolsWindow& Start(const QString& commandLine) {
    window_ = std::make_unique<vtools::VtoolsWindow>(vtools::ReadTitleOption(commandLine));
    window_->show();
    return *window_;
  }
  // Looks up a push button by its control id in the current window.
  QPushButton* Button(int id) const { return qtsupport::FindControl<QPushButton>(window_.get(), id); }

  std::unique_ptr<vtools::VtoolsWindow> window_;
};

struct VariantCase {
  QString commandLine;
  QString title;
  Variant variant;
  bool calibration;  // button 1006 enabled
};

// The variant is chosen by exact, case-sensitive comparison of the parsed title. Only
// "USBV-V0i0dAdiza" gives Variant::A, and in this table only A enables the calibration button. A
// lower-case spelling or a trailing "2" falls back to Usbv5508. "-title:" still selects A because
// the option name matches in any case while the value does not. An empty command line shows
// "vtools".
TEST_F(VtoolsWindowTest, TitleSelectsTheVariantByExactComparison) {
  const VariantCase cases[] = {
      {"", "vtools", Variant::Usbv5508, false},
      {"-TITLE:USBV-V0i0dAdiza", "USBV-V0i0dAdiza", Variant::A, true},
      {"-title:USBV-V0i0dAdiza", "USBV-V0i0dAdiza", Variant::A, true},
      {"-TITLE:usbv-v0i0dadiza", "usbv-v0i0dadiza", Variant::Usbv5508, false},
      {"-TITLE:USBV-Z0a0zAzadi", "USBV-Z0a0zAzadi", Variant::I, false},
      {"-TITLE:USBV-V0i0dAdiza2", "USBV-V0i0dAdiza2", Variant::Usbv5508, false},
      {"-TITLE:vtools", "vtools", Variant::Usbv5508, false},
  };
  for (const VariantCase& c : cases) {
    Start(c.commandLine);
    EXPECT_EQ(window_->windowTitle(), c.title) << Std(c.commandLine);
    // The Qt window title and the title() accessor must agree.
    EXPECT_EQ(window_->title(), c.title);
    EXPECT_EQ(window_->variant(), c.variant) << Std(c.commandLine);
    EXPECT_EQ(Button(control::kCalibration)->isEnabled(), c.calibration) << Std(c.commandLine);
    // The four other tool buttons stay enabled for every variant in the table.
    for (int id : {control::kDeviceNumber, control::kFlashWriter, control::kIniWriter, control::kFirmwareUpdate}) {
      EXPECT_TRUE(Button(id)->isEnabled()) << id;
    }
  }
}

TEST_F(VtoolsWindowTest, RowsShowTheirIconButtonNameAndDescription) {
  Start("");
  const std::pair<int, QStringList> rows[] = {
      {control::kDeviceNumber, {"装置番号設定ツール", "装置番号を変更します。"}},
      {control::kFlashWriter,
       {"Q4170FlashWriter", "デバイスのフラッシュメモリにユーザーファームやデバッグモニタを書き込みます。"}},
      {control::kIniWriter,
       {"Q4170IniWriter",
        "ユーザーファームから読出し可能な設定情報を書き込みます。\n設定情報はINIファイル形式のテキストで作成します。"}},
      {control::kCalibration, {"アナログ入力校正ツール", "アナログ入力端子の校正を行います。\n対象デバイス：USBV-A0500"}},
      {control::kFirmwareUpdate,
       {"ファームウェア更新ツール",
        "デバイス上のマイコンにシステムファームウェアを書き込みます。\nシステムファームを更新する場合に使用します。"}},
  };
  // Rows are matched to group boxes by position, so the boxes must be found in the same order as
  // the rows table.
  const QList<QGroupBox*> groups = window_->findChildren<QGroupBox*>();
  ASSERT_EQ(groups.size(), 5);
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    const auto& [id, texts] = rows[row];
    QGroupBox* group = groups[static_cast<qsizetype>(row)];
    QPushButton* button = qtsupport::FindControl<QPushButton>(group, id);
    ASSERT_NE(button, nullptr) << "row " << row;
    // The button is found inside its own group box, which also ties each id to its row.
    EXPECT_TRUE(button->text().isEmpty()) << id;  // only the icon shows
    EXPECT_FALSE(button->icon().isNull()) << id;
    // Drawn, not blank: some pixel of the icon is not transparent.
    const QImage image = button->icon().pixmap(32, 32).toImage();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
    }
    EXPECT_TRUE(drawn) << id;
    QStringList shown;
    // Labels are collected in child order, so the name must come before the description.
    for (QLabel* label : group->findChildren<QLabel*>()) shown << label->text();
    EXPECT_EQ(shown, texts) << id;
  }
  // The INI button shows only an icon, so its accessible name is checked separately.
  EXPECT_EQ(Button(control::kIniWriter)->accessibleName(), "INI");
  EXPECT_FALSE(window_->windowIcon().isNull());
  EXPECT_TRUE(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(MissingGlyphs(window_.get()), "");

  // Enter does not start a tool: "終了" is the default button.
  QTest::keyClick(window_.get(), Qt::Key_Return);
  // Return presses the default button. Because that is the quit button the window hides; a tool
  // button as default would leave it visible.
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(VtoolsWindowTest, QuitClosesTheWindow) {
  Start("");
  EXPECT_EQ(Button(control::kQuit)->text(), "終了");
  Button(control::kQuit)->click();
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(VtoolsWindowTest, AboutBoxFromTheWindowMenuShowsTheProjectVersion) {
  Start("");
  EXPECT_EQ(window_->aboutAction()->text(), "バージョン情報(&A)...");
  EXPECT_TRUE(window_->actions().contains(window_->aboutAction()));
  // With ActionsContextMenu the window's actions form its right-click menu, which is how
  // aboutAction, checked above to be among actions(), is reached.
  EXPECT_EQ(window_->contextMenuPolicy(), Qt::ActionsContextMenu);
  QString title, version, missing;
  QStringList texts;
  ModalDriver driver;
  // The step is queued before trigger() because the box is driven from inside that call. It reads
  // every value before clicking, since the box closes after the click.
  driver.Then([&](QWidget* box) {
    title = box->windowTitle();
    version = qtsupport::FindControl<QLabel>(box, control::kAboutVersion)->text();
    for (QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
    missing = MissingGlyphs(box);
    qtsupport::FindControl<QAbstractButton>(box, 1)->click();
  });
  window_->aboutAction()->trigger();
  // The driver must report no unexpected windows, and every queued step must have run.
  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_TRUE(driver.allStepsTaken());
  EXPECT_EQ(title, "バージョン情報");
  // The version label must show the project's build-time version string.
  EXPECT_EQ(version, BRINDLEMAR_VERSION);
  EXPECT_TRUE(texts.contains("USBV Series Configuration Tools"));
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace qttest
