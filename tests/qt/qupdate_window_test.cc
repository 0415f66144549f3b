// qupdate's window driven as a person would, against high-speed boards of
// the stand-in driver library: the package loaded at start, the connect
// steps and their failures, the write with its erase mask and
// verification, the exact log lines and boxes, and the command line.
#include <sys/wait.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cstdio>
#include <memory>

#include "board_fixture.h"
#include "package_writer.h"
#include "qt_test_support.h"
#include "qupdate_window.h"

namespace qttest {
namespace {

namespace fs = std::filesystem;
namespace control = qupdate::control;
using Bytes = std::vector<std::uint8_t>;

// The log fragments keep the window's own "\r\n" line ends. Tests join them and pass the result
// through Shown, which turns the line ends into "\n" so the text compares with what the log widget
// holds.
const QString kBanner = QStringLiteral("---------- Q4170 Firmware Updater ----------\r\n\r\n");
const QString kConnecting = QStringLiteral("デバイスと接続中...");
const QString kConnected = QStringLiteral("完了\r\n");
const QString kErased = QStringLiteral("...フラッシュメモリを消去しました。\r\n");
const QString kWritten = QStringLiteral("...フラッシュメモリにバイナリデータを書き込みました。\r\n");
const QString kVerified = QStringLiteral("...フラッシュメモリのベリファイが完了しました。\r\n");
const QString kDisconnected = QStringLiteral("切断しました。\r\n");
const QString kFinished = QStringLiteral("\r\n...正常に終了しました。\r\n");
// kStop has no line end after it, so a log that stops on a failure ends exactly on this text.
const QString kStop = QStringLiteral("\r\n### 実行を停止しました。");
const QString kQuestion = QStringLiteral("最初に見つかったデバイスに対して書込みを行います。続けますか？");
const QString kMismatch =
    QStringLiteral("製品情報が一致しませんでした。番号を書き換えるデバイス以外は取り外してください。");
// The same UUID is given to every board MakeHsBoard creates and is used in the -UUID arguments, so
// the identity check can be made to pass or fail one character at a time.
const QString kBoardUuid = QStringLiteral("00112233-4455-6677-8899-aabbccddeeff");
// Every package built by Packaged is made with this key.
const qupdate::DesKey kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

// A firmware of `length` bytes with an information block of `version`
// (the hardware code left 0 for the updater).
Bytes Firmware(std::size_t length, std::array<std::uint8_t, 3> version) {
  // Byte i is (i * 29 + (i >> 8)) mod 256, so each 256-byte page is offset from the one before.
  // For example, byte 1 is 29, while byte 0x100 is 7425 mod 256 = 1. A copy shifted by one byte or
  // one page therefore differs from the image.
  Bytes image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<std::uint8_t>(i * 29 + (i >> 8));
  // The information block starts at 0x8000, so the length must be at least 0x800C. Bytes
  // 0x8000-0x8008 are zeroed. They include 0x8004-0x8007, where the first test expects the updater
  // to put the board's hardware code.
  std::fill(image.begin() + 0x8000, image.begin() + 0x8009, 0);
  // The three version bytes land at 0x8009-0x800B. The default {1, 2, 3} is what makes the
  // package-version box read "1.2.3".
  std::copy(version.begin(), version.end(), image.begin() + 0x8009);
  return image;
}

// Each test starts with no saved settings and an empty files folder. Tests build high-speed boards
// and packages through the fixture, which owns the window so it can be destroyed before
// BoardTest's own teardown runs.
class QupdateWindowTest : public q4170test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // A settings file left by an earlier test would otherwise carry its connection settings into
    // this test's window.
    std::filesystem::remove(q4170test::SandboxFolder() / "config/Brindlemar/qcommon/settings.conf");
    files_ = q4170test::SandboxFolder() / "files";
    // Clearing and then recreating the folder drops program files that earlier tests wrote under
    // other names.
    fs::remove_all(files_);
    fs::create_directories(files_);
  }
  void TearDown() override {
    window_.reset();  // closes a board still connected
    BoardTest::TearDown();
  }

  // The default hardware code 0x20020001 is the one HardwareCodesToModelNames maps to
  // "USBQ4170-HS". The UUID is fixed to kBoardUuid, and the return value is the board's folder.
  fs::path MakeHsBoard(const std::string& name, std::uint32_t hardwareCode = 0x20020001,
                       usbq4170::BoardFaults faults = {}) {
    usbq4170::BoardConfig config;
    config.interfaceType = USBQ_IF_USB_HS;
    config.hardwareCode = hardwareCode;
    config.uuid = *usbq4170::ParseUuid(kBoardUuid.toStdString());
    config.faults = faults;
    EXPECT_TRUE(usbq4170::CreateBoard(boards_ / name, config, {}));
    return boards_ / name;
  }
  // This handle lets a test read and write the flash directly, beside the window's own connection.
  USBQ_HANDLE OpenHs() { return Open(USBQ_IF_USB_HS | USBQ_OPEN_FLASH_MODE); }
  // A program file: stand-in program bytes and the package of `image`.
  fs::path Packaged(const Bytes& image, std::string_view version = "9.9.9") {
    // Filler bytes come first and the package last. The window therefore has to find the package
    // from the file's end, which is the layout the trailer cases in
    // PackageFailuresAtStartAreReportedAndCloseTheWindow also build.
    const Bytes package = qupdate::BuildPackage(image, version, kKey);
    const fs::path path = files_ / "qupdate";
    q4170test::WriteFile(path, std::string(1000, '\x7F') + std::string(package.begin(), package.end()));
    return path;
  }

  qupdate::QupdateWindow& Start(const QStringList& arguments, const fs::path& programFile) {
    // Assigning window_ destroys any window an earlier Start made. Start()'s result is not checked
    // here, because the tests check the version box and the log instead.
    window_ = std::make_unique<qupdate::QupdateWindow>(qupdate::ParseCommandLine(arguments), programFile);
    window_->Start();
    window_->show();
    return *window_;
  }
  qupdate::QupdateWindow& Start(const QStringList& arguments = {}) {
    // The default program carries a 0x9000-byte firmware whose information block says 1.2.3.
    return Start(arguments, Packaged(Firmware(0x9000, {1, 2, 3})));
  }

  QAbstractButton* Button(int id) const { return qtsupport::FindControl<QAbstractButton>(window_.get(), id); }
  // Asserting that the button is enabled makes a disabled button fail the test. Otherwise click()
  // on it would do nothing and the test would go on silently.
  void Click(int id) {
    QAbstractButton* button = Button(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
  }
  QString Edit(int id) const { return qtsupport::FindControl<QLineEdit>(window_.get(), id)->text(); }
  QString LogText() const { return qtsupport::FindControl<QPlainTextEdit>(window_.get(), control::kLog)->toPlainText(); }
  // In qupdate Write stays enabled whether or not a board is connected. Only Connect and
  // Disconnect swap.
  void ExpectConnected(bool connected) {
    EXPECT_EQ(Button(control::kConnect)->isEnabled(), !connected);
    EXPECT_EQ(Button(control::kDisconnect)->isEnabled(), connected);
    EXPECT_TRUE(Button(control::kWrite)->isEnabled());
    EXPECT_EQ(window_->session().connected(), connected);
  }
  // unexpected() lists windows for which no step was queued. allStepsTaken() fails if a queued
  // answer was never used, for example when an expected box did not appear.
  static void ExpectNothingUnexpected(const ModalDriver& driver) {
    EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
    EXPECT_TRUE(driver.allStepsTaken());
  }
  // Every error box the updater shows is expected to be critical and to offer only OK.
  static void ExpectErrorBox(const SeenBox& box, const QString& caption, const QString& text) {
    EXPECT_EQ(box.title, caption);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
  }

  fs::path files_;
  std::unique_ptr<qupdate::QupdateWindow> window_;
};

// qupdate-pack makes the program file as a person would.
fs::path PackWithTheTool(const fs::path& folder, const Bytes& firmware) {
  q4170test::WriteFile(folder / "firmware.bin", std::string(firmware.begin(), firmware.end()));
  // The real packing tool builds the program file from the unpackaged program, and its output is
  // discarded. WEXITSTATUS turns system()'s wait status into the tool's exit code.
  const std::string command = std::string(QUPDATE_PACK) + " --firmware " + (folder / "firmware.bin").string() +
                              " --version 2.3.4 --program " + QUPDATE_UNPACKAGED + " --output " +
                              (folder / "qupdate").string() + " >/dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << command;
  return folder / "qupdate";
}

TEST_F(QupdateWindowTest, PackedFirmwareGoesIntoAHighSpeedBoardAroundItsSettingsBlocks) {
  const Bytes firmware = Firmware(0x10000, {2, 3, 4});
  const fs::path program = PackWithTheTool(files_, firmware);
  MakeHsBoard("hs", 0x20420005);
  const USBQ_HANDLE probe = OpenHs();
  // Cleared bits in blocks 0 and 8, which only an erase brings back, and
  // settings in blocks 1-7, which the update must leave alone.
  const std::uint8_t zeros[4] = {0, 0, 0, 0};
  // Writing zeros clears bits that only an erase can set again. 0x0800 lies in block 0 and 0x9000
  // in block 8, so the image comparisons at the end can only pass if both blocks were erased.
  ASSERT_EQ(USBQ_FlashWrite(probe, 0x0800, zeros, 4), USBQ_OK);
  ASSERT_EQ(USBQ_FlashWrite(probe, 0x9000, zeros, 4), USBQ_OK);
  const std::uint8_t settings[3] = {'V', 'A', 'R'};
  ASSERT_EQ(USBQ_FlashWrite(probe, 0x1000, settings, 3), USBQ_OK);
  // The snapshots are taken before the window runs: blocks 1-7 (0x1000-0x7FFF) and everything from
  // the image's end at 0x10000 up to 0x80000.
  const Bytes untouched = FlashBytes(probe, 0x1000, 0x7000);
  const Bytes aboveTheImage = FlashBytes(probe, 0x10000, 0x70000);

  Start({}, program);
  // The version shown comes from the firmware's information block, which Firmware set to 2.3.4.
  EXPECT_EQ(Edit(control::kPackageVersion), "2.3.4");
  ModalDriver driver;
  driver.Answer(QMessageBox::Yes);
  // With no board connected, one click on Write asks first. After a Yes it connects, erases,
  // writes, verifies and disconnects, as the log below records step by step.
  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  ASSERT_EQ(driver.boxes().size(), 1);
  EXPECT_EQ(driver.boxes()[0].title, qtsupport::ProgramName());
  EXPECT_EQ(driver.boxes()[0].text, kQuestion);
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Question);
  // No is the default, so pressing Enter on the question does not start a write.
  EXPECT_EQ(driver.boxes()[0].defaultButton, QMessageBox::No);
  EXPECT_EQ(LogText(), Shown(kBanner + kConnecting + kConnected + kErased + kWritten + kVerified + kDisconnected + kFinished));

  Bytes expected = firmware;
  const Bytes code = {0x20, 0x42, 0x00, 0x05};  // the board's hardware code, big-endian
  // The expected image is the packed firmware with the board's hardware code written into the
  // information block at 0x8004.
  std::copy(code.begin(), code.end(), expected.begin() + 0x8004);
  // Only block 0 and 0x8000 onward are compared with the image. The image's bytes for
  // 0x1000-0x7FFF are not written, which is why that range must still equal the snapshot.
  EXPECT_TRUE(FlashBytes(probe, 0, 0x1000) == Bytes(expected.begin(), expected.begin() + 0x1000));
  EXPECT_TRUE(FlashBytes(probe, 0x8000, 0x8000) == Bytes(expected.begin() + 0x8000, expected.end()));
  EXPECT_TRUE(FlashBytes(probe, 0x1000, 0x7000) == untouched);
  EXPECT_TRUE(FlashBytes(probe, 0x10000, 0x70000) == aboveTheImage);
  EXPECT_EQ(Edit(control::kHardware), "USBQ4170-HSL");
  // After the write the board version is read back from the flash, so it now matches the packed
  // firmware.
  EXPECT_EQ(Edit(control::kBoardVersion), "2.3.4");
  ExpectConnected(false);
}

TEST_F(QupdateWindowTest, EraseMaskKeepsBlockZeroAndTheLargeBlocksOnly) {
  // 0x20080 bytes: the library's mask is 0x07FF (blocks 0-10), the erase 0x0701.
  EXPECT_EQ(USBQ_FlshGetEraseBlk(0x20080), 0x07FFu);
  MakeHsBoard("hs");
  const USBQ_HANDLE probe = OpenHs();
  const std::uint8_t zeros[2] = {0, 0};
  // 0x3000 lies in block 3 and 0x30000 in block 11. The other two addresses lie in blocks 9 and
  // 10, which the comment on the next expectations says were erased.
  for (std::uint32_t address : {0x18000u, 0x28000u, 0x3000u, 0x30000u}) {
    ASSERT_EQ(USBQ_FlashWrite(probe, address, zeros, 2), USBQ_OK);
  }
  // The library's mask 0x07FF keeps bits 0-10. Dropping bits 1-7, which hold the settings blocks,
  // leaves 0x0701: blocks 0, 8, 9 and 10.
  Start({}, Packaged(Firmware(0x20080, {1, 0, 0})));
  ModalDriver driver;
  driver.Answer(QMessageBox::Yes);
  Click(control::kWrite);

  ExpectNothingUnexpected(driver);
  EXPECT_TRUE(LogText().endsWith(Shown(kVerified + kDisconnected + kFinished))) << Std(LogText());
  // Blocks 9 and 10 were erased (the verification passed over their
  // cleared bits); blocks 3 and 11 were not.
  EXPECT_EQ(FlashBytes(probe, 0x3000, 2), Bytes(2, 0));
  // Block 11 lies beyond the library's mask for this length, so its cleared bytes survive too.
  EXPECT_EQ(FlashBytes(probe, 0x30000, 2), Bytes(2, 0));
}

TEST_F(QupdateWindowTest, StartTakesTheProductAndShowsThePackageVersion) {
  struct Case {
    QStringList arguments;
    QString product;
  };
  // A product value ends at a blank even inside quotes. The joined line holds "My board" in
  // quotes, yet only "My" becomes the product.
  const Case cases[] = {
      {{}, "USBQ4170-HS(L)"},
      {{"-product:USBQ4170-HSL"}, "USBQ4170-HSL"},
      {{"-UUID:" + kBoardUuid, "-PRODUCT:\"My", "board\""}, "My"},
  };
  for (const Case& c : cases) {
    Start(c.arguments);
    EXPECT_EQ(window_->windowTitle(), c.product + " Firmware Updater");
    EXPECT_EQ(qtsupport::FindControl<QGroupBox>(window_.get(), control::kGroup)->title(),
              c.product + " ファームウェア更新プログラム");
    // Every case uses the default package, so the version is the same 1.2.3 each time.
    EXPECT_EQ(Edit(control::kPackageVersion), "1.2.3");
    EXPECT_EQ(LogText(), "");
  }
  ExpectConnected(false);
  // Write being the default button is what lets the Enter key in
  // WriteAnsweredNoWritesNothingAndLogsOnlyTheBanner reach the question.
  EXPECT_TRUE(qobject_cast<QPushButton*>(Button(control::kWrite))->isDefault());
  EXPECT_TRUE(Button(control::kSettings)->isHidden());
  EXPECT_TRUE(Button(control::kHelp)->isHidden());

  // Without an information block the trailer's text is shown.
  Bytes image = Firmware(0x9000, {1, 2, 3});
  // One nonzero byte among the leading zeros at 0x8000 is enough for the block not to count as an
  // information block.
  image[0x8000] = 1;
  Start({}, Packaged(image, "HS-7"));
  EXPECT_EQ(Edit(control::kPackageVersion), "HS-7");
}

TEST_F(QupdateWindowTest, PackageFailuresAtStartAreReportedAndCloseTheWindow) {
  struct Case {
    const char* name;
    std::uint32_t trailerLength;
    std::size_t bytes;
    QString message;
  };
  // The "missing" case writes no file at all. "too-long" declares 0x080001 bytes, one more than
  // 0x80000. "short" declares 0x9000 bytes but holds only 0x100. "small" holds all 0x7F00 bytes it
  // declares, yet they end before 0x8000, where Firmware places the information block.
  const Case cases[] = {
      {"missing", 0, 0, "実行時にエラーが発生しました。 #1"},
      {"too-long", 0x080001, 0x100, "実行時にエラーが発生しました。 #2"},
      {"short", 0x9000, 0x100, "実行時にエラーが発生しました。 #3"},
      {"small", 0x7F00, 0x7F00, "ファイル情報が正しくありません。 #3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = files_ / c.name;
    if (c.bytes > 0) {
      // Package bytes, version text, key, the unused byte and the length.
      std::string file(c.bytes + 8 + 8 + 1, '\x33');
      // The length is stored as three bytes, most significant first. For example, 0x080001 becomes
      // 0x08, 0x00, 0x01.
      for (int shift : {16, 8, 0}) file += static_cast<char>(c.trailerLength >> shift);
      q4170test::WriteFile(path, file);
    }
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    qupdate::QupdateWindow window(qupdate::ParseCommandLine(QStringList{}), path);
    // Start is not called here. exec alone leads to the failure box, and once it is answered the
    // dialog ends rejected.
    EXPECT_EQ(window.exec(), QDialog::Rejected);
    ExpectNothingUnexpected(driver);
    ASSERT_EQ(driver.boxes().size(), 1);
    ExpectErrorBox(driver.boxes()[0], "実行エラー", c.message);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(qtsupport::FindControl<QPlainTextEdit>(&window, control::kLog)->toPlainText().endsWith(
        Shown("\r\n### " + c.message)));
  }
}

TEST_F(QupdateWindowTest, WriteAnsweredNoWritesNothingAndLogsOnlyTheBanner) {
  MakeHsBoard("hs");
  const USBQ_HANDLE probe = OpenHs();
  // The whole 0x80000-byte flash is compared afterwards, so a write anywhere would be noticed.
  const Bytes before = FlashBytes(probe, 0, 0x80000);
  Start();
  ModalDriver driver;
  driver.Answer(QMessageBox::No);
  QTest::keyClick(window_.get(), Qt::Key_Return);  // the default button

  ExpectNothingUnexpected(driver);
  EXPECT_EQ(driver.boxes()[0].text, kQuestion);
  // Declining the question leaves only the banner. Nothing is logged about connecting.
  EXPECT_EQ(LogText(), Shown(kBanner));
  EXPECT_TRUE(FlashBytes(probe, 0, 0x80000) == before);
  ExpectConnected(false);
}

TEST_F(QupdateWindowTest, ConnectShowsTheModelAndTheBoardsVersion) {
  MakeHsBoard("hs", 0x20420005);
  const USBQ_HANDLE probe = OpenHs();
  // Bit 8 erases block 8, where the information block lives. The twelve bytes then give nine zeros
  // followed by the version 2, 1, 5.
  ASSERT_EQ(USBQ_FlshErase(probe, 1u << 8), USBQ_OK);
  const std::uint8_t block[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 5};
  ASSERT_EQ(USBQ_FlshWrite(probe, 0x8000, block, sizeof block), USBQ_OK);
  Start();
  Click(control::kConnect);
  // The model comes from the board's hardware code, not from the zeros written at 0x8004-0x8007.
  EXPECT_EQ(Edit(control::kHardware), "USBQ4170-HSL");
  EXPECT_EQ(Edit(control::kBoardVersion), "2.1.5");
  EXPECT_EQ(LogText(), Shown(kConnecting + kConnected));
  EXPECT_EQ(window_->session().hardwareCode(), 0x20420005u);
  ExpectConnected(true);

  Click(control::kDisconnect);
  EXPECT_EQ(LogText(), Shown(kConnecting + kConnected + kDisconnected));
  ExpectConnected(false);

  // A board whose block carries no version.
  ASSERT_EQ(USBQ_FlshErase(probe, 1u << 8), USBQ_OK);
  Click(control::kConnect);
  EXPECT_EQ(Edit(control::kBoardVersion), "N/A");
}

TEST_F(QupdateWindowTest, OnlyHighSpeedBoardsAreLookedFor) {
  // MakeBoard's default interface is not the high-speed one, so the window's search finds no
  // board.
  MakeBoard("usb");  // the first USB interface type
  Start();
  ModalDriver driver;
  driver.Answer(QMessageBox::Ok);
  Click(control::kConnect);
  ExpectNothingUnexpected(driver);
  EXPECT_EQ(driver.boxes()[0].title, "接続エラー");
  EXPECT_EQ(driver.boxes()[0].text, "デバイスが見つかりませんでした。");
  EXPECT_EQ(LogText(), Shown(kConnecting + "\r\n### デバイスとの接続ができません。" + kStop));
  ExpectConnected(false);
}

TEST_F(QupdateWindowTest, IdentityCheckAgainstTheCommandLinesUuid) {
  MakeHsBoard("hs");
  struct Case {
    QStringList arguments;
    bool passes;
  };
  const Case cases[] = {
      {{}, true},
      {{"-uuid:" + kBoardUuid}, true},  // lower case in the option and the value
      {{"-UUID:" + kBoardUuid.toUpper()}, true},
      {{"-UUID:00112233-4455-6677-8899-aabbccddeef0"}, false},
      {{"-UUID:not-a-uuid"}, false},
      {{"-UUID:{" + kBoardUuid + "}"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Std(c.arguments.join(' ')));
    Start(c.arguments);
    ModalDriver driver;
    // Only a failing check shows a box. A passing case therefore queues no step, and any box that
    // appeared would be reported as unexpected.
    if (!c.passes) driver.Answer(QMessageBox::Ok);
    Click(control::kConnect);
    ExpectNothingUnexpected(driver);
    // A failed identity check leaves the window disconnected even though the board itself was
    // found.
    ExpectConnected(c.passes);
    if (c.passes) {
      EXPECT_EQ(LogText(), Shown(kConnecting + kConnected));
      continue;
    }
    ExpectErrorBox(driver.boxes()[0], "接続エラー", kMismatch);
    EXPECT_EQ(LogText(), Shown(kConnecting + "\r\n### " + kMismatch + kStop));
  }
}

TEST_F(QupdateWindowTest, EchoTestIsTriedTwice) {
  MakeHsBoard("hs", 0x20020001, {.failingEchoTests = 1});
  Start();
  Click(control::kConnect);
  // One failed echo test adds the "still connecting" line and then succeeds on the second try.
  EXPECT_EQ(LogText(), Shown(kConnecting + "\r\n接続処理継続中..." + kConnected));
  ExpectConnected(true);
  Click(control::kDisconnect);

  // Two failures use up both tries. The new window starts from the board's changed faults.
  SetFaults("hs", {.failingEchoTests = 2});
  ModalDriver driver;
  driver.Answer(QMessageBox::Ok);
  Start();
  Click(control::kConnect);
  ExpectNothingUnexpected(driver);
  ExpectErrorBox(driver.boxes()[0], "通信エラー", "デバイスとの通信ができません。");
  EXPECT_EQ(LogText(), Shown(kConnecting + "\r\n接続処理継続中..." + "\r\n### デバイスとの通信ができません。" + kStop));
  ExpectConnected(false);
}

TEST_F(QupdateWindowTest, FailedVerificationDisconnectsAndReports) {
  // Corrupted writes, and reads that fail during the verification. An
  // all-zero firmware on a board whose hardware code is 0 would match a
  // zeroed buffer that a failed read left alone: a failed read must count
  // as a difference.
  const fs::path program = Packaged(Bytes(0x9000, 0));
  // Each fault kind gets a freshly created board with hardware code 0, so the first run's writes
  // cannot affect the second.
  for (const usbq4170::BoardFaults faults : {usbq4170::BoardFaults{.corruptWrites = true},
                                             usbq4170::BoardFaults{.readFails = true}}) {
    fs::remove_all(boards_ / "hs");
    MakeHsBoard("hs", 0);
    Start({}, program);
    Click(control::kConnect);
    // The faults are set only after the connection is made, so connecting succeeds and the failure
    // falls in the write.
    SetFaults("hs", faults);
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    Click(control::kWrite);

    ExpectNothingUnexpected(driver);
    const QString failure = QStringLiteral("フラッシュに正しく書き込みができませんでした。");
    ASSERT_EQ(driver.boxes().size(), 1);
    ExpectErrorBox(driver.boxes()[0], "ベリファイエラー", failure);
    // No connection lines are logged because the board was already connected. The disconnect line
    // comes before the failure line, so the board is released before the error is reported.
    EXPECT_EQ(LogText(), Shown(kBanner + kErased + kWritten + kDisconnected + "\r\n### " + failure + kStop));
    ExpectConnected(false);
  }
}

TEST_F(QupdateWindowTest, ClosingTheWindowClosesTheConnectedBoardFirst) {
  MakeHsBoard("hs");
  Start();
  Click(control::kConnect);
  const USBQ_HANDLE handle = window_->session().handle();
  // GetIFType returns nonzero for an open handle and 0 once it is closed. That makes it the probe
  // for whether Quit closed the board.
  ASSERT_NE(USBQ_GetIFType(handle), 0u);
  Click(control::kQuit);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(USBQ_GetIFType(handle), 0u) << "the handle is still open";
  EXPECT_TRUE(LogText().endsWith(Shown(kDisconnected)));
}

TEST_F(QupdateWindowTest, AboutBoxSettingsDialogAndJapaneseGlyphs) {
  Start();
  EXPECT_EQ(MissingGlyphs(window_.get()), "");
  EXPECT_EQ(window_->aboutAction()->text(), "USBQWriter のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  QString title, version, settingsTitle;
  bool hasProduct = false, hasInterfaceBoxes = true;
  ModalDriver driver;
  driver.Then([&](QWidget* box) {
    title = box->windowTitle();
    version = qtsupport::FindControl<QLabel>(box, qupdate::kAboutVersionId)->text();
    for (QLabel* label : box->findChildren<QLabel*>()) hasProduct |= label->text() == "Q4170 Firmware Writer";
    // Clicking the box's control 1 ends the box, so the driver can move on to the settings step.
    qtsupport::FindControl<QAbstractButton>(box, 1)->click();
  });
  window_->aboutAction()->trigger();
  driver.Then([&](QWidget* dialog) {
    settingsTitle = dialog->windowTitle();
    hasInterfaceBoxes = qtsupport::FindControlWidget(dialog, 1005) != nullptr;
    EXPECT_EQ(MissingGlyphs(dialog), "");
    qobject_cast<QDialog*>(dialog)->reject();
  });
  Button(control::kSettings)->click();  // hidden, as in the original
  ExpectNothingUnexpected(driver);
  EXPECT_EQ(title, "qupdateのﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_EQ(version, BRINDLEMAR_VERSION);
  EXPECT_TRUE(hasProduct);
  EXPECT_EQ(settingsTitle, "接続設定");
  EXPECT_FALSE(hasInterfaceBoxes) << "the address-only dialog";
}

TEST(QupdateNames, HardwareCodesToModelNames) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x80010001, "USBQ4170"},     {0x80010002, "USBQ4170F"},   {0x20420005, "USBQ4170-HSL"},
      {0x20020001, "USBQ4170-HS"},  {0x40010001, "LANQ4170"},    {0x4002FFFF, "LANQ4170-S"},
      {0x40420000, "LANQ4170-SL"},  {0x80020003, "USBQ4170-S"},  {0x80420001, "USBQ4170-SL"},
      {0x10000000, "N/A"},          {0xFFFFFFFF, "N/A"},         {0x20030000, "N/A"},
  };
  // Codes the table does not know give "N/A". The low half differs among known codes, as
  // 0x4002FFFF and 0x40420000 show.
  for (const auto& [code, name] : cases) EXPECT_EQ(qupdate::ProductNameFromHwCode(code), name) << std::hex << code;
}

TEST(QupdateCommandLine, OptionsAnywhereInAnyCaseWithTheirTokens) {
  struct Case {
    QString line;
    QString uuid, product;
  };
  const Case cases[] = {
      {"", "", ""},
      {"-UUID:0a-b -PRODUCT:UsbQ-x", "0A-B", "UsbQ-x"},
      {"-product:Mixed-Case -uuid:abc", "ABC", "Mixed-Case"},
      {"x-uuid:  \"\t abc\"def", "ABC", ""},
      {"-PRODUCT:", "", ""},
      {"-PRODUCT:\r\nname", "", "name"},
      {"-uuid:a -UUID:b", "A", ""},  // the first one counts
  };
  for (const Case& c : cases) {
    const qupdate::CommandLine parsed = qupdate::ParseCommandLine(c.line);
    EXPECT_EQ(parsed.uuid, c.uuid) << Std(c.line);
    EXPECT_EQ(parsed.product, c.product) << Std(c.line);
  }
  // JoinCommandLine quotes only the arguments that contain a blank.
  EXPECT_EQ(qupdate::JoinCommandLine({"-PRODUCT:a b", "-UUID:x"}), "\"-PRODUCT:a b\" -UUID:x");
  // The list is joined into one line and parsed again, so the value stops at the blank and becomes
  // "a".
  EXPECT_EQ(qupdate::ParseCommandLine(QStringList{"-PRODUCT:a b"}).product, "a");
}

TEST(QupdateUuid, TextFormToTheBoardsBytes) {
  const auto bytes = qupdate::ParseUuidText("00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_TRUE(bytes);
  // The first three groups are stored byte-reversed and the last two in written order. For
  // example, 00112233 becomes 33 22 11 00 and 4455 becomes 55 44.
  const qupdate::UuidBytes expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(*bytes, expected);
  // The refused forms are: empty, one digit short, a non-hex G, a hyphen moved one place, and
  // braces.
  for (const char* bad : {"", "00112233-4455-6677-8899-AABBCCDDEEF", "00112233-4455-6677-8899-AABBCCDDEEFG",
                          "001122334-455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEFF}"}) {
    EXPECT_FALSE(qupdate::ParseUuidText(bad)) << bad;
  }
}

}  // namespace
}  // namespace qttest
