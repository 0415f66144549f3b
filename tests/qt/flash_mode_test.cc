// The flash-mode connection and the product information through qcommon's
// exports, against boards of the stand-in driver library.
#include <arpa/inet.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "board_fixture.h"
#include "qcommon/qcommon.h"
#include "qt_test_support.h"
#include "qtsupport/help.h"

namespace qttest {
namespace {

using q4170test::ReadFile;
using q4170test::WriteFile;

// Converts dotted text with inet_addr, which gives the address in network byte order, the same
// form the tool options and the LAN record hold, so values compare directly.
std::uint32_t Address(const char* dotted) { return ::inet_addr(dotted); }

// Keeps every flash-mode handle it opens so that TearDown can close any handle a failed assertion
// left open.
class FlashModeTest : public q4170test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Removing the settings file means no option stored by an earlier test carries over; each test
    // writes its own with SetOptions.
    std::filesystem::remove(q4170test::SandboxFolder() / "config/Brindlemar/qcommon/settings.conf");
  }
  void TearDown() override {
    // Only handles that CloseFlashMode did not already take off the list are still here; their
    // close result is ignored.
    for (USBQ_HANDLE handle : flashModeHandles_) Q4170_FlashModeClose(handle, nullptr);
    BoardTest::TearDown();
  }

  // Writes the tool options that the flash-mode open reads: which interfaces to try, DHCP, and the
  // fixed range with its mask. ASSERT_EQ inside a void helper ends only the helper, not the
  // calling test.
  static void SetOptions(bool usb, bool lan, bool dhcp, const char* first = "192.168.0.10",
                         const char* last = "192.168.0.10", const char* mask = "255.255.255.0") {
    const Q4170_TOOL_OPTION options{usb, lan, dhcp, Address(first), Address(last), Address(mask)};
    ASSERT_EQ(Q4170_WriteToolOption(&options, nullptr), Q4170_TOOL_OPTION_OK);
  }

  USBQ_HANDLE OpenFlashMode(USBQ_LAN_RECORD* record = nullptr) {
    // USB, LAN and high-speed USB are all asked for, so the stored options alone decide which are
    // tried; a result of 0 means no board opened and is not recorded.
    const USBQ_HANDLE handle = Q4170_FlashModeOpen(USBQ_IF_USB | USBQ_IF_LAN | USBQ_IF_USB_HS, record);
    if (handle != 0) flashModeHandles_.push_back(handle);
    return handle;
  }
  void CloseFlashMode(USBQ_HANDLE handle) {
    // The handle is erased after closing so that TearDown does not close it a second time;
    // std::erase drops every equal entry.
    EXPECT_EQ(Q4170_FlashModeClose(handle, nullptr), USBQ_OK);
    std::erase(flashModeHandles_, handle);
  }
  // The address the last LAN open gave the board, as the stand-in keeps it.
  std::string GivenAddress(const std::string& board) {
    // Trailing newlines are stripped so the text compares equal to a bare dotted address or to
    // "dhcp".
    std::string text = ReadFile(boards_ / board / "lan-address");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::vector<USBQ_HANDLE> flashModeHandles_;
};

TEST_F(FlashModeTest, FixedRangeHandsOutItsAddressesInTurnAndRestartsInsideANewRange) {
  MakeBoard("lan", USBQ_IF_LAN);
  SetOptions(false, true, false, "192.168.50.10", "192.168.50.12", "255.255.255.0");
  std::vector<std::string> given;
  USBQ_LAN_RECORD record{};
  // Four opens over the three addresses .10 to .12: the first three give each address in turn and
  // the fourth wraps back to .10.
  for (int open = 0; open < 4; ++open) {
    const USBQ_HANDLE handle = OpenFlashMode(&record);
    ASSERT_NE(handle, 0u);
    // LAN is the only interface the options allow, so every handle must be a LAN one.
    EXPECT_EQ(USBQ_GetIFType(handle), USBQ_IF_LAN);
    // The record receives the mask of the range on every fixed open.
    EXPECT_EQ(record.subnetMask, Address("255.255.255.0"));
    given.push_back(GivenAddress("lan"));
    CloseFlashMode(handle);
  }
  EXPECT_EQ(given, (std::vector<std::string>{"192.168.50.10", "192.168.50.11", "192.168.50.12", "192.168.50.10"}));

  // The cursor (.11) lies outside the new range: it starts at its first address.
  SetOptions(false, true, false, "10.9.0.5", "10.9.0.7", "255.255.0.0");
  // The same record is passed again, so the checks below see what this open wrote into it.
  CloseFlashMode(OpenFlashMode(&record));
  EXPECT_EQ(GivenAddress("lan"), "10.9.0.5");
  // record.address is in network byte order, like Address.
  EXPECT_EQ(record.address, Address("10.9.0.5"));

  // A range whose last address lies below its first always gives the first.
  SetOptions(false, true, false, "10.9.1.20", "10.9.1.10", "255.255.0.0");
  // Two opens in a row prove the cursor does not move on: with .10 below .20, both opens give .20.
  for (int open = 0; open < 2; ++open) {
    CloseFlashMode(OpenFlashMode());
    EXPECT_EQ(GivenAddress("lan"), "10.9.1.20");
  }

  // DHCP: address 0, the mask left as the last fixed open set it.
  SetOptions(false, true, true);
  CloseFlashMode(OpenFlashMode(&record));
  EXPECT_EQ(GivenAddress("lan"), "dhcp");
  EXPECT_EQ(record.address, 0u);
  EXPECT_EQ(record.subnetMask, Address("255.255.0.0"));
}

TEST_F(FlashModeTest, SettingsDecideWhichInterfaceIsTried) {
  MakeBoard("a-usb", USBQ_IF_USB);
  MakeBoard("b-lan", USBQ_IF_LAN);

  SetOptions(true, true, true);
  USBQ_HANDLE handle = OpenFlashMode();
  EXPECT_EQ(USBQ_GetIFType(handle), USBQ_IF_USB);
  CloseFlashMode(handle);
  // With USB allowed and a USB board present, the LAN board is never opened, so its lan-address
  // file never appears.
  EXPECT_FALSE(std::filesystem::exists(boards_ / "b-lan/lan-address"));

  SetOptions(false, true, true);  // USB not searched although a USB board is there
  handle = OpenFlashMode();
  EXPECT_EQ(USBQ_GetIFType(handle), USBQ_IF_LAN);
  CloseFlashMode(handle);
}

TEST_F(FlashModeTest, NoBoardFoundWithLanOffWarnsAndTriesNoLanOpen) {
  MakeBoard("lan", USBQ_IF_LAN);
  SetOptions(true, false, true);
  // The driver answers the single warning with OK; any further modal window is recorded as
  // unexpected.
  ModalDriver driver;
  driver.Answer(QMessageBox::Ok);

  EXPECT_EQ(OpenFlashMode(), 0u);

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  ASSERT_EQ(driver.boxes().size(), 1);
  EXPECT_EQ(driver.boxes()[0].title, "接続エラー");
  EXPECT_EQ(driver.boxes()[0].text, "デバイスが見つかりませんでした。");
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Warning);
  // No lan-address file on the LAN board shows that no LAN open was made, although a LAN board
  // exists.
  EXPECT_FALSE(std::filesystem::exists(boards_ / "lan/lan-address"));
}

// Each test starts with one LAN board whose LAN open fails and which has an error log, and with
// only LAN allowed, so every open brings up connection error dialog 18002.
class ConnectionErrorTest : public FlashModeTest {
 protected:
  void SetUp() override {
    FlashModeTest::SetUp();
    usbq4170::BoardFaults faults;
    faults.lanOpenFails = true;
    MakeBoard("lan", USBQ_IF_LAN, faults);
    // The log mixes an LF line end with a CRLF one; the saved copy is expected to use CRLF
    // throughout.
    WriteFile(boards_ / "lan/lan-error-log.txt", "connect 192.168.0.10\ntimeout\r\nno answer");
    SetOptions(false, true, false);
  }

  // The checks of dialog 18002, then `close` on it.
  ModalDriver::Step Check(std::function<void(QWidget*)> close) {
    // The returned step checks the title, the question text, the icon label and buttons 6, 7 and
    // 8, with button 7 as the default, and then lets `close` end the dialog.
    return [this, close](QWidget* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "接続エラー");
      bool textFound = false;
      for (auto* label : dialog->findChildren<QLabel*>()) {
        textFound |= label->text() == "LANデバイスとの接続に失敗しました。ログを出力しますか？";
      }
      EXPECT_TRUE(textFound);
      // Control 18000 is the icon label of this dialog; its pixmap must be set.
      auto* icon = qtsupport::FindControl<QLabel>(dialog, 18000);
      ASSERT_NE(icon, nullptr);
      EXPECT_FALSE(icon->pixmap().isNull());
      auto* no = qtsupport::FindControl<QPushButton>(dialog, 7);
      ASSERT_NE(no, nullptr);
      EXPECT_EQ(no->text(), "いいえ(&N)");
      EXPECT_TRUE(no->isDefault());
      EXPECT_EQ(qtsupport::FindControl<QPushButton>(dialog, 6)->text(), "はい(&Y)");
      EXPECT_EQ(qtsupport::FindControl<QPushButton>(dialog, 8)->text(), "ヘルプ(&H)");
      close(dialog);
    };
  }
  // Saves the log into `path` from the file dialog.
  ModalDriver::Step SaveAs(const std::filesystem::path& path) {
    // The file dialog must be a save dialog with a txt suffix, one filter and errlog.txt proposed;
    // the given path is then typed in and accepted.
    return [path](QWidget* window) {
      auto* dialog = qobject_cast<QFileDialog*>(window);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_EQ(dialog->defaultSuffix(), "txt");
      EXPECT_EQ(dialog->nameFilters(), QStringList{"エラーログ (*.txt)"});
      ASSERT_EQ(dialog->selectedFiles().size(), 1);
      EXPECT_TRUE(dialog->selectedFiles()[0].endsWith("/errlog.txt"));
      ChooseInFileDialog(dialog, QString::fromStdString(path.string()));
    };
  }
};

TEST_F(ConnectionErrorTest, EscapeActsAsYesAndSavesTheLogWithCrLfLineEnds) {
  const auto saved = q4170test::SandboxFolder() / "escape-errlog.txt";
  ModalDriver driver;
  // Escape is sent to dialog 18002, and the next window must be the save dialog, which proves
  // Escape took the Yes path.
  driver.Then(Check([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); })).Then(SaveAs(saved));

  EXPECT_EQ(OpenFlashMode(), 0u);

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_TRUE(driver.allStepsTaken());
  // Only the bare LF becomes CRLF; the CRLF already present stays single and is not doubled.
  EXPECT_EQ(ReadFile(saved), "connect 192.168.0.10\r\ntimeout\r\nno answer");
}

TEST_F(ConnectionErrorTest, NoSavesNothingAndHelpKeepsTheDialogOpen) {
  ModalDriver driver;
  // Help is missing beside the test program: the system's message, then the
  // dialog again.
  driver.Then(Check([](QWidget* d) { qtsupport::FindControl<QPushButton>(d, 8)->click(); }))
      .Answer(QMessageBox::Ok)
      .Press(7);

  // The LAN-only export is called directly, so no handle passes through OpenFlashMode; with the
  // LAN open failing, it returns 0.
  EXPECT_EQ(Q4170_LanqFlashModeOpen(nullptr), 0u);

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  ASSERT_EQ(driver.boxes().size(), 1);
  // The box for the missing help file names the path of connect_err.chm that the program looked
  // for.
  EXPECT_TRUE(driver.boxes()[0].text.contains(qtsupport::HelpFilePath("connect_err.chm")));
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Warning);
}

TEST_F(ConnectionErrorTest, LogThatCannotBeWrittenIsReported) {
  ModalDriver driver;
  // Yes leads to the save dialog, where a path in a folder that does not exist is chosen, so the
  // file cannot be opened and a file error box follows.
  driver.Then(Check([](QWidget* d) { qtsupport::FindControl<QPushButton>(d, 6)->click(); }))
      .Then(SaveAs(q4170test::SandboxFolder() / "no-such-folder/errlog.txt"))
      .Answer(QMessageBox::Ok);

  EXPECT_EQ(OpenFlashMode(), 0u);

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  ASSERT_EQ(driver.boxes().size(), 1);
  EXPECT_EQ(driver.boxes()[0].title, "ファイルエラー");
  EXPECT_EQ(driver.boxes()[0].text, "ファイルが開けませんでした。");
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::NoIcon);
}

class ProductInfoTest : public q4170test::BoardTest {
 protected:
  // Shows the product information of the first board and returns the three
  // fields as the dialog showed them.
  QStringList Shown(USBQ_HANDLE handle, std::int32_t* result) {
    QStringList fields;
    ModalDriver driver;
    // The step reads the read-only fields 1016 to 1018, checks close button 1 and that every shown
    // character has a glyph, then clicks button 1 to end the dialog.
    driver.Then([&](QWidget* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "製品情報");
      for (int id : {1016, 1017, 1018}) {
        auto* field = qtsupport::FindControl<QLineEdit>(dialog, id);
        EXPECT_TRUE(field && field->isReadOnly());
        // A missing field adds an empty string, so the list keeps three entries and the test's
        // comparison reports the fault.
        fields << (field ? field->text() : QString());
      }
      EXPECT_EQ(qtsupport::FindControl<QPushButton>(dialog, 1)->text(), "閉じる");
      EXPECT_EQ(MissingGlyphs(dialog), "");
      qtsupport::FindControl<QPushButton>(dialog, 1)->click();
    });
    *result = Q4170_ShowProductInfo(handle);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
    return fields;
  }
};

TEST_F(ProductInfoTest, HighestValidRecordIsShown) {
  MakeBoard("usb");
  const USBQ_HANDLE handle = Open();
  // A second record, written at flash offset 0x7080, is the one that must be shown; its product
  // number -7 is shown as signed text.
  const auto second = usbq4170::EncodeProductInfo("Q-Second", "メーカー", -7);
  ASSERT_EQ(USBQ_FlashWrite(handle, 0x7080, second.data(), second.size()), USBQ_OK);
  std::int32_t result = -1;
  EXPECT_EQ(Shown(handle, &result), (QStringList{"Q-Second", "メーカー", "-7"}));
  EXPECT_EQ(result, 0);
}

TEST_F(ProductInfoTest, NoRecordShowsEmptyFields) {
  usbq4170::BoardConfig config;
  // The board's product information has empty texts and product number 0, and all three fields are
  // shown empty, the number included.
  ASSERT_TRUE(usbq4170::CreateBoard(boards_ / "blank", config, {.productName = "", .maker = "", .productNumber = 0,
                                                                .firmwareVersion = {1, 0, 0}, .writeFirmwareInfo = true}));
  std::int32_t result = -1;
  EXPECT_EQ(Shown(Open(), &result), (QStringList{"", "", ""}));
  EXPECT_EQ(result, 0);
}

TEST_F(ProductInfoTest, FailedReadShowsNothing) {
  usbq4170::BoardFaults faults;
  faults.readFails = true;
  MakeBoard("usb", USBQ_IF_USB, faults);
  ModalDriver driver;
  // When the read fails, the export returns its error code and no dialog is expected.
  EXPECT_EQ(Q4170_ShowProductInfo(Open()), Q4170_PRODUCT_INFO_READ_FAILED);
  // Waiting 30 ms lets the driver's 5 ms timer fire several times, so a dialog that was opened
  // anyway would be recorded as unexpected.
  QTest::qWait(30);
  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
}

}  // namespace
}  // namespace qttest
