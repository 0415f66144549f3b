/*
 * Builds the connection settings dialog, checks its addresses and stores them in the profile's
 * "Option" section. The constructor lays out the widgets. LoadOptions then fills them from the
 * tool options, and ApplyEnablingRule enables them from the check boxes; clicks on the LAN and
 * DHCP boxes run that rule again. On OK, accept runs the interface check and, with DHCP off,
 * CheckAddresses on the three fields: the first message found is shown and the dialog stays open,
 * otherwise SaveOptions writes the values and the dialog closes. The USB and LAN boxes exist only
 * for the interfaces-and-addresses kind, so each use of them sits behind a null test or a kind
 * test.
 */
#include "option_dialog.h"

#include <arpa/inet.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "qcommon/qcommon.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "qtsupport/message_box.h"
#include "ui_texts.h"

namespace qcommon {
namespace {

using qtsupport::WithControlId;

constexpr char16_t kSection[] = u"Option";

constexpr int kUsbBoxId = 1004;
constexpr int kLanBoxId = 1005;
constexpr int kDhcpBoxId = 1009;
constexpr int kFirstAddressId = 1007;
constexpr int kLastAddressId = 1010;
constexpr int kMaskId = 1008;

const QString kExplanation = QStringLiteral(
    "このプログラムではデバイスに一時的なIPアドレスを割り当てて通信を行います。\r"
    "一時的に使用するアドレスを設定してください。\r\r"
    "ルーター等によるDHCPサーバーが利用できる場合には[自動取得]をチェックしてください。\r"
    "特定のアドレスを使用する場合は[自動取得]のチェックを外しIPアドレスを入力します。\r"
    "範囲を指定することで複数のアドレスを順番に使用することができます。\r\r"
    "ここで指定したアドレスは書き込みが終了した時点で開放されます。\r"
    "実際にデバイスをご使用の際に使用するアドレスとは異なります。");

void WriteAddress(const char16_t* name, std::uint32_t hostOrder) {
  const QString dotted = QStringLiteral("%1.%2.%3.%4")
                             .arg(hostOrder >> 24)
                             .arg((hostOrder >> 16) & 0xFF)
                             .arg((hostOrder >> 8) & 0xFF)
                             .arg(hostOrder & 0xFF);
  Q4170_WriteProfileStringW(kSection, name, reinterpret_cast<const char16_t*>(dotted.utf16()));
}

bool HostPartInvalid(std::uint32_t address, std::uint32_t mask) {
  const std::uint32_t host = address & ~mask;
  return host == 0 || host == ~mask;
}

}  // namespace

// Runs the checks in a fixed order and returns the first failure. First address and mask need all
// four octets, and the last address needs none or four. An empty last passes with lastTakesFirst,
// so the range is the first address alone. Otherwise the last needs a valid host part, the same
// network as the first and a value no smaller. The default verdict at the end means pass with the
// last address kept.
AddressVerdict CheckAddresses(const AddressFields& f) {
  if (f.firstFilled < 4) return {QStringLiteral("IPアドレスを指定してください。"), false};
  if (f.maskFilled < 4) return {QStringLiteral("サブネットマスクを指定してください。"), false};
  const QString badLast = QStringLiteral("IPアドレスの最終値が正しくありません。");
  if (f.lastFilled != 0 && f.lastFilled != 4) return {badLast, false};
  if (HostPartInvalid(f.first, f.mask)) return {QStringLiteral("IPアドレスの指定が正しくありません。"), false};
  if (f.lastFilled == 0) return {std::nullopt, true};
  if (HostPartInvalid(f.last, f.mask)) return {badLast, false};
  if ((f.first & f.mask) != (f.last & f.mask) || f.first > f.last) {
    return {QStringLiteral("IPアドレスの範囲指定が正しくありません。"), false};
  }
  return {};
}

OptionDialog::OptionDialog(OptionDialogKind kind, QWidget* parent) : QDialog(parent), kind_(kind) {
  setWindowTitle(QStringLiteral("接続設定"));
  setFont(qtsupport::DialogFont(qtsupport::kShellDialogFace, 8));
  auto* layout = new QVBoxLayout(this);

  // Only this kind gets the USB and LAN boxes; with AddressesOnly both pointers stay null.
  if (kind_ == OptionDialogKind::InterfacesAndAddresses) {
    auto* interfaces = new QGroupBox(QStringLiteral("インタフェース"), this);
    auto* interfaceLayout = new QVBoxLayout(interfaces);
    interfaceLayout->addWidget(new QLabel(QStringLiteral("接続先デバイスのインタフェースをチェックしてください。"), interfaces));
    auto* boxes = new QHBoxLayout;
    useUsb_ = WithControlId(new QCheckBox(QStringLiteral("USBデバイス"), interfaces), kUsbBoxId);
    useLan_ = WithControlId(new QCheckBox(QStringLiteral("LANデバイス"), interfaces), kLanBoxId);
    boxes->addWidget(useUsb_);
    boxes->addWidget(useLan_);
    boxes->addStretch();
    interfaceLayout->addLayout(boxes);
    layout->addWidget(interfaces);
    connect(useLan_, &QCheckBox::clicked, this, &OptionDialog::ApplyEnablingRule);
  }

  auto* addresses = new QGroupBox(QStringLiteral("一時的にデバイスに割り当てるアドレス"), this);
  auto* grid = new QGridLayout(addresses);
  dhcp_ = WithControlId(new QCheckBox(QStringLiteral("自動取得"), addresses), kDhcpBoxId);
  first_ = WithControlId(new Ipv4AddressEdit(addresses), kFirstAddressId);
  last_ = WithControlId(new Ipv4AddressEdit(addresses), kLastAddressId);
  mask_ = WithControlId(new Ipv4AddressEdit(addresses), kMaskId);
  grid->addWidget(dhcp_, 0, 0, 1, 4);
  grid->addWidget(new QLabel(QStringLiteral("IPアドレス"), addresses), 1, 0);
  grid->addWidget(first_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("～"), addresses), 1, 2, Qt::AlignCenter);
  grid->addWidget(last_, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("サブネットマスク"), addresses), 2, 0);
  grid->addWidget(mask_, 2, 1);
  auto* explanation = new QLabel(qtsupport::DisplayText(kExplanation), addresses);
  // Its lines are broken where the text breaks them; wrapping them again
  // would cut the longest.
  grid->addWidget(explanation, 3, 0, 1, 4);
  grid->setColumnStretch(4, 1);
  layout->addWidget(addresses);
  connect(dhcp_, &QCheckBox::clicked, this, &OptionDialog::ApplyEnablingRule);

  auto* buttons = new QDialogButtonBox(this);
  // OK is the default button, so Enter also goes through accept and its checks.
  auto* ok = WithControlId(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1);
  WithControlId(buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole), 2);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionDialog::reject);
  layout->addWidget(buttons);

  // Loading must come before the enabling rule, which reads the loaded check states.
  LoadOptions();
  ApplyEnablingRule();
  // The dialog takes the size its layout needs and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void OptionDialog::LoadOptions() {
  // The tool options read the values with the defaults the dialogs show.
  Q4170_TOOL_OPTION options{};
  Q4170_ReadToolOption(&options, nullptr);
  if (useUsb_) useUsb_->setChecked(options.ConnectUSB != 0);
  if (useLan_) useLan_->setChecked(options.ConnectLAN != 0);
  dhcp_->setChecked(options.DHCP != 0);
  // The options hold addresses in network order and the fields take host order, so each is
  // converted with ntohl.
  first_->setAddress(ntohl(options.IPAddress));
  last_->setAddress(ntohl(options.IPAddressEnd));
  mask_->setAddress(ntohl(options.Subnetmask));
}

void OptionDialog::ApplyEnablingRule() {
  // Without a LAN box the LAN counts as searched. With LAN unchecked, DHCP and all three fields
  // are disabled; with LAN and DHCP both checked, only the fields are disabled.
  const bool lanSearched = !useLan_ || useLan_->isChecked();
  dhcp_->setEnabled(lanSearched);
  const bool fixedAddresses = lanSearched && !dhcp_->isChecked();
  for (Ipv4AddressEdit* field : {first_, last_, mask_}) field->setEnabled(fixedAddresses);
}

void OptionDialog::accept() {
  auto refuse = [this](const QString& message) {
    qtsupport::ShowMessage(this, kLibraryCaption, message, qtsupport::BoxIcon::None);
  };
  // useLan_ exists whenever useUsb_ does, since both are built together; refusing when both are
  // unchecked keeps at least one interface on.
  if (useUsb_ && !useUsb_->isChecked() && !useLan_->isChecked()) {
    refuse(QStringLiteral("インタフェースが選択されていません。"));
    return;
  }
  // The fields are checked whenever DHCP is off, disabled or not.
  if (!dhcp_->isChecked()) {
    const AddressVerdict verdict = CheckAddresses({.firstFilled = first_->filledOctetCount(),
                                                   .lastFilled = last_->filledOctetCount(),
                                                   .maskFilled = mask_->filledOctetCount(),
                                                   .first = first_->address(),
                                                   .last = last_->address(),
                                                   .mask = mask_->address()});
    if (verdict.message) {
      refuse(*verdict.message);
      return;
    }
    // An empty last field takes the first address, so the stored range holds that one address.
    if (verdict.lastTakesFirst) last_->setAddress(first_->address());
  }
  // Saving happens only after every check has passed, and before the dialog closes.
  SaveOptions();
  QDialog::accept();
}

void OptionDialog::SaveOptions() {
  if (kind_ == OptionDialogKind::InterfacesAndAddresses) {
    Q4170_WriteProfileIntW(kSection, u"ConnectUSB", useUsb_->isChecked() ? 1 : 0);
    Q4170_WriteProfileIntW(kSection, u"ConnectLAN", useLan_->isChecked() ? 1 : 0);
  }
  Q4170_WriteProfileIntW(kSection, u"DHCP", dhcp_->isChecked() ? 1 : 0);
  // With DHCP on, the stored addresses are left as they were.
  if (!dhcp_->isChecked()) {
    WriteAddress(u"IPAddress", first_->address());
    WriteAddress(u"IPAddressEnd", last_->address());
    WriteAddress(u"Subnetmask", mask_->address());
  }
}

}  // namespace qcommon
