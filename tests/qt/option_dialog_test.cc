// The connection settings dialogs 18000 and 18001 through their exports:
// checks in their order, the enabling rule and what is stored.
#include <QCheckBox>
#include <QLineEdit>
#include <filesystem>
#include <optional>

#include "qcommon/qcommon.h"
#include "qt_test_support.h"
#include "sandbox.h"

namespace qttest {
namespace {

// Control ids of the interface and DHCP check boxes and of the first address, last address and
// mask fields.
constexpr int kUsb = 1004, kLan = 1005, kDhcp = 1009, kFirst = 1007, kLast = 1010, kMask = 1008;
// Ids of the dialogs' OK and Cancel buttons.
constexpr int kOk = 1, kCancel = 2;

// The message-box texts, one for each check the dialogs make.
const QString kNoInterface = QStringLiteral("インタフェースが選択されていません。");
const QString kNoAddress = QStringLiteral("IPアドレスを指定してください。");
const QString kNoMask = QStringLiteral("サブネットマスクを指定してください。");
const QString kBadLast = QStringLiteral("IPアドレスの最終値が正しくありません。");
const QString kBadFirst = QStringLiteral("IPアドレスの指定が正しくありません。");
const QString kBadRange = QStringLiteral("IPアドレスの範囲指定が正しくありません。");

// Reads an integer from the Option section; nullopt when the read fails, which the tests take to
// mean nothing was stored, since SetUp removes the settings file.
std::optional<std::int32_t> StoredNumber(const char16_t* name) {
  std::int32_t value = 0;
  if (Q4170_ReadProfileIntW(u"Option", name, &value) != Q4170_PROFILE_OK) return std::nullopt;
  return value;
}

std::optional<QString> StoredText(const char16_t* name) {
  // The buffer is zero-filled, so the text is terminated even when the read writes nothing.
  char16_t text[128] = {};
  if (Q4170_ReadProfileStringW(u"Option", name, text, sizeof text) != Q4170_PROFILE_OK) return std::nullopt;
  return QString::fromUtf16(text);
}

void StoreText(const char16_t* name, const char16_t* text) { Q4170_WriteProfileStringW(u"Option", name, text); }

struct Form {
  std::optional<bool> usb, lan;  // dialog 18001 has neither
  bool dhcp = false;
  QString first, last, mask;
};

// Sets the dialog's controls to `form` as the user would leave them.
void Fill(QWidget* dialog, const Form& form) {
  // A box is clicked only when its state must change, and it must exist, or the ASSERT ends the
  // lambda.
  auto check = [&](int id, bool on) {
    auto* box = qtsupport::FindControl<QCheckBox>(dialog, id);
    ASSERT_NE(box, nullptr);
    if (box->isChecked() != on) box->click();  // a click, so that the enabling rule runs
  };
  // DHCP first: unchecking LAN disables it.
  if (form.lan) check(kLan, true);
  check(kDhcp, form.dhcp);
  if (form.usb) check(kUsb, *form.usb);
  // LAN takes its final state last, after DHCP has been set.
  if (form.lan) check(kLan, *form.lan);
  // The address fields are set through their text property rather than typed.
  Control(dialog, kFirst)->setProperty("text", form.first);
  Control(dialog, kLast)->setProperty("text", form.last);
  Control(dialog, kMask)->setProperty("text", form.mask);
}

class OptionDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // With the settings file gone, StoredNumber and StoredText see only what the dialog under test
    // wrote.
    std::filesystem::remove(q4170test::SandboxFolder() / "config/Brindlemar/qcommon/settings.conf");
  }

  // The texts of the boxes the driver answered.
  static QStringList Messages(const ModalDriver& driver) {
    QStringList texts;
    // The texts come in the order the driver answered the boxes.
    for (const SeenBox& box : driver.boxes()) texts << box.text;
    return texts;
  }
};

TEST_F(OptionDialogTest, EachCheckSpeaksInItsOrderUntilTheRangeIsSaved) {
  // Every field starts wrong; each OK reveals the next check, and fixing
  // one thing at a time walks through all of them. LAN stays unchecked, so
  // the address fields are disabled and checked all the same.
  ModalDriver driver;
  // Each call queues two steps: one that applies a single fix to the dialog and presses OK, and
  // one that answers the message this brings; the dialog becoming active again after the box
  // closes counts as the next window.
  auto fixThenOk = [&](std::function<void(QWidget*)> fix) {
    driver.Then([fix](QWidget* dialog) {
      fix(dialog);
      qtsupport::FindControl<QAbstractButton>(dialog, kOk)->click();
    });
    driver.Answer(QMessageBox::Ok);
  };
  fixThenOk([](QWidget* d) {
    // No interface is checked, the first address has three octets, the last ends in a dot and the
    // mask has three octets.
    Fill(d, {.usb = false, .lan = false, .dhcp = false, .first = "192.168.0", .last = "192.168.0.", .mask = "255.255.255"});
    EXPECT_FALSE(Control(d, kFirst)->isEnabled());
    EXPECT_FALSE(Control(d, kDhcp)->isEnabled());
  });
  // Checking USB clears the interface check; the three-octet first address then gives the missing
  // address message.
  fixThenOk([](QWidget* d) { qtsupport::FindControl<QAbstractButton>(d, kUsb)->click(); });
  // A complete first address quiets the missing address check even with host part 0, which is
  // refused later, once the mask and last address are valid.
  fixThenOk([](QWidget* d) { Control(d, kFirst)->setProperty("text", "192.168.0.0"); });
  fixThenOk([](QWidget* d) { Control(d, kMask)->setProperty("text", "255.255.255.0"); });
  fixThenOk([](QWidget* d) { Control(d, kLast)->setProperty("text", "192.168.0.20"); });
  fixThenOk([](QWidget* d) {
    Control(d, kFirst)->setProperty("text", "192.168.0.10");
    Control(d, kLast)->setProperty("text", "192.168.0.255");
  });
  fixThenOk([](QWidget* d) { Control(d, kLast)->setProperty("text", "192.168.1.20"); });
  driver.Then([](QWidget* d) {
    Control(d, kLast)->setProperty("text", "192.168.0.20");
    qtsupport::FindControl<QAbstractButton>(d, kOk)->click();
  });

  // The call returns once the dialog closes on the final, valid OK.
  Q4170_OptionDlg1();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_EQ(Messages(driver), (QStringList{kNoInterface, kNoAddress, kNoMask, kBadLast, kBadFirst, kBadLast, kBadRange}));
  for (const SeenBox& box : driver.boxes()) {
    EXPECT_EQ(box.title, "qcommon");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
  }
  EXPECT_EQ(StoredNumber(u"ConnectUSB"), 1);
  // LAN stayed unchecked, yet the addresses are stored as entered.
  EXPECT_EQ(StoredNumber(u"ConnectLAN"), 0);
  EXPECT_EQ(StoredNumber(u"DHCP"), 0);
  EXPECT_EQ(StoredText(u"IPAddress"), "192.168.0.10");
  EXPECT_EQ(StoredText(u"IPAddressEnd"), "192.168.0.20");
  EXPECT_EQ(StoredText(u"Subnetmask"), "255.255.255.0");
}

struct RefusedCase {
  const char* name;
  Form form;
  QString message;
};

// Lets GoogleTest print a case by its name rather than its bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedSettings : public OptionDialogTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, KeepTheDialogOpenAndStoreNothing) {
  const RefusedCase& c = GetParam();
  ModalDriver driver;
  driver.Then([&](QWidget* d) {
    Fill(d, c.form);
    qtsupport::FindControl<QAbstractButton>(d, kOk)->click();
  });
  // After the one message, Cancel closes the dialog, so nothing is stored.
  driver.Answer(QMessageBox::Ok).Press(kCancel);

  Q4170_OptionDlg1();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_EQ(Messages(driver), QStringList{c.message});
  // Both reads fail because the settings file was removed and the cancelled dialog wrote nothing.
  EXPECT_FALSE(StoredNumber(u"DHCP"));
  EXPECT_FALSE(StoredText(u"IPAddress"));
}

INSTANTIATE_TEST_SUITE_P(
    OptionDialog, RefusedSettings,
    testing::Values(
        RefusedCase{"NoInterfaceWhateverTheAddresses",
                    {.usb = false, .lan = false, .dhcp = true, .first = "", .last = "", .mask = ""}, kNoInterface},
        RefusedCase{"HostPartAllOnes",
                    {.usb = true, .lan = true, .dhcp = false, .first = "192.168.0.255", .last = "", .mask = "255.255.255.0"},
                    kBadFirst},
        RefusedCase{"MaskOfAllOnesRefusesEveryAddress",
                    {.usb = true, .lan = true, .dhcp = false, .first = "192.168.0.10", .last = "", .mask = "255.255.255.255"},
                    kBadFirst},
        RefusedCase{"LastBelowFirst",
                    {.usb = true, .lan = true, .dhcp = false, .first = "192.168.0.20", .last = "192.168.0.10",
                     .mask = "255.255.255.0"},
                    kBadRange},
        RefusedCase{"LastHostPartZero",
                    {.usb = false, .lan = true, .dhcp = false, .first = "10.1.2.3", .last = "10.1.0.0", .mask = "255.255.0.0"},
                    kBadLast}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(OptionDialogTest, EmptyLastAddressTakesTheFirstBeforeTheDialogCloses) {
  QString lastShownAtClose;
  ModalDriver driver;
  driver.Then([&](QWidget* d) {
    Fill(d, {.usb = true, .lan = true, .dhcp = false, .first = "192.168.0.10", .last = "", .mask = "255.255.255.0"});
    // finished is emitted as the dialog closes, so the lambda reads what the last field showed
    // then; using d as the context ties the connection to the dialog.
    QObject::connect(qobject_cast<QDialog*>(d), &QDialog::finished, d,
                     [&, d] { lastShownAtClose = Control(d, kLast)->property("text").toString(); });
    qtsupport::FindControl<QAbstractButton>(d, kOk)->click();
  });

  Q4170_OptionDlg1();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  // The empty last address was filled with the first before closing, and the same text is stored.
  EXPECT_EQ(lastShownAtClose, "192.168.0.10");
  EXPECT_EQ(StoredText(u"IPAddressEnd"), "192.168.0.10");
}

TEST_F(OptionDialogTest, DhcpStoresTheFlagAndLeavesTheAddressTextsUntouched) {
  StoreText(u"IPAddress", u"10.0.0.5");
  StoreText(u"IPAddressEnd", u"10.0.0.9");
  StoreText(u"Subnetmask", u"255.0.0.0");
  ModalDriver driver;
  driver.Then([&](QWidget* d) {
    EXPECT_EQ(Control(d, kFirst)->property("text"), "10.0.0.5");  // the stored values are shown
    // With DHCP on, the invalid first address and empty fields bring no message.
    Fill(d, {.usb = true, .lan = true, .dhcp = true, .first = "1.2", .last = "", .mask = ""});
    qtsupport::FindControl<QAbstractButton>(d, kOk)->click();
  });

  Q4170_OptionDlg1();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_EQ(StoredNumber(u"DHCP"), 1);
  EXPECT_EQ(StoredText(u"IPAddress"), "10.0.0.5");
  EXPECT_EQ(StoredText(u"IPAddressEnd"), "10.0.0.9");
  EXPECT_EQ(StoredText(u"Subnetmask"), "255.0.0.0");
}

TEST_F(OptionDialogTest, EnablingFollowsLanAndDhcpAsTheyAreClicked) {
  struct State {
    bool lan, dhcp, dhcpEnabled, fieldsEnabled;
  };
  // Rows are applied in order, each starting from the state the previous row left: DHCP is enabled
  // only with LAN checked, and the address fields only with LAN checked and DHCP off.
  const State states[] = {
      {true, true, true, false}, {true, false, true, true}, {false, false, false, false}, {false, true, false, false}};
  ModalDriver driver;
  driver.Then([&](QWidget* d) {
    for (const State& s : states) {
      Fill(d, {.usb = true, .lan = s.lan, .dhcp = s.dhcp, .first = "", .last = "", .mask = ""});
      EXPECT_EQ(Control(d, kDhcp)->isEnabled(), s.dhcpEnabled) << s.lan << s.dhcp;
      for (int field : {kFirst, kLast, kMask}) EXPECT_EQ(Control(d, field)->isEnabled(), s.fieldsEnabled) << field;
    }
    // Cancel, so the settings file stays absent.
    qtsupport::FindControl<QAbstractButton>(d, kCancel)->click();
  });

  Q4170_OptionDlg1();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_FALSE(StoredNumber(u"ConnectLAN"));  // cancelled: nothing stored
}

// Dialog 18001 has no interface boxes; the interface flags stored beforehand must survive the OK.
TEST_F(OptionDialogTest, AddressOnlyDialogChecksFromTheAddressesOnAndLeavesTheInterfaces) {
  Q4170_WriteProfileIntW(u"Option", u"ConnectUSB", 0);
  Q4170_WriteProfileIntW(u"Option", u"ConnectLAN", 0);
  StoreText(u"IPAddress", u"abc");  // not an address: shown as all ones
  ModalDriver driver;
  driver.Then([&](QWidget* d) {
    EXPECT_EQ(qtsupport::FindControl(d, kUsb), nullptr);
    EXPECT_EQ(qtsupport::FindControl(d, kLan), nullptr);
    EXPECT_EQ(d->windowTitle(), "接続設定");
    EXPECT_EQ(Control(d, kFirst)->property("text"), "255.255.255.255");
    EXPECT_FALSE(Control(d, kFirst)->isEnabled());  // DHCP is on by default
    // The interfaces are left empty so Fill skips them; last address 172.16.5. is incomplete and
    // gives the bad last message.
    Fill(d, {.usb = {}, .lan = {}, .dhcp = false, .first = "172.16.5.1", .last = "172.16.5.", .mask = "255.255.255.0"});
    qtsupport::FindControl<QAbstractButton>(d, kOk)->click();
  });
  driver.Answer(QMessageBox::Ok);
  driver.Then([](QWidget* d) {
    Control(d, kLast)->setProperty("text", "172.16.5.9");
    qtsupport::FindControl<QAbstractButton>(d, kOk)->click();
  });

  Q4170_OptionDlg2();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
  EXPECT_EQ(Messages(driver), QStringList{kBadLast});
  EXPECT_EQ(StoredNumber(u"ConnectUSB"), 0);
  EXPECT_EQ(StoredNumber(u"ConnectLAN"), 0);
  // DHCP is stored as 0 because Fill unchecked it.
  EXPECT_EQ(StoredNumber(u"DHCP"), 0);
  EXPECT_EQ(StoredText(u"IPAddress"), "172.16.5.1");
  EXPECT_EQ(StoredText(u"IPAddressEnd"), "172.16.5.9");
}

TEST_F(OptionDialogTest, AddressFieldCountsFilledOctetsAsTheyAreTyped) {
  ModalDriver driver;
  driver.Then([&](QWidget* d) {
    Fill(d, {.usb = true, .lan = true, .dhcp = false, .first = "", .last = "", .mask = ""});
    QWidget* field = Control(d, kFirst);
    // The composite address field reports itself empty before anything is typed.
    EXPECT_TRUE(field->property("empty").toBool());
    // Three digits move on by themselves, a dot moves on, a value above 255
    // is refused as it is typed.
    auto octets = field->findChildren<QLineEdit*>();
    // The field is made of four line edits, one per octet.
    ASSERT_EQ(octets.size(), 4);
    QTest::keyClicks(octets[0], "192");
    // "16." moves on at the dot without a third digit.
    QTest::keyClicks(octets[1], "16.");
    // "25" is accepted, and the 9, which would make 259, is refused; the fourth octet stays empty,
    // so three octets are filled.
    QTest::keyClicks(octets[2], "259");
    EXPECT_EQ(field->property("text"), "192.16.25.");
    EXPECT_EQ(field->property("filledOctetCount"), 3);
    EXPECT_FALSE(field->property("empty").toBool());
    qtsupport::FindControl<QAbstractButton>(d, kCancel)->click();
  });

  Q4170_OptionDlg1();

  EXPECT_TRUE(driver.unexpected().isEmpty()) << Std(driver.unexpected().join('\n'));
}

}  // namespace
}  // namespace qttest
