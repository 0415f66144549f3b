// The connection settings dialogs: 18000 (interfaces and addresses, for
// qwrite) and 18001 (addresses only, for qupdate). Both show the tool
// options of the "Option" section and store them only when "OK" passes the
// checks.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

#include "ipv4_address_edit.h"

namespace qcommon {

enum class OptionDialogKind {
  InterfacesAndAddresses,  // dialog 18000
  AddressesOnly,           // dialog 18001
};

// What the address checks see of the three fields.
struct AddressFields {
  int firstFilled = 0;
  int lastFilled = 0;
  int maskFilled = 0;
  std::uint32_t first = 0, last = 0, mask = 0;  // host order
};

// The outcome of the address checks: a message that keeps the dialog open,
// or saving (with the first address copied into an empty last one).
struct AddressVerdict {
  std::optional<QString> message;
  bool lastTakesFirst = false;
};
AddressVerdict CheckAddresses(const AddressFields& fields);

class OptionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit OptionDialog(OptionDialogKind kind, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  void LoadOptions();
  void ApplyEnablingRule();
  void SaveOptions();

  OptionDialogKind kind_;
  QCheckBox* useUsb_ = nullptr;
  QCheckBox* useLan_ = nullptr;
  QCheckBox* dhcp_ = nullptr;
  Ipv4AddressEdit* first_ = nullptr;
  Ipv4AddressEdit* last_ = nullptr;
  Ipv4AddressEdit* mask_ = nullptr;
};

}  // namespace qcommon
