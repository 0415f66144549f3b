// An IPv4 address field of four octet boxes. It tells how many octets are
// filled and whether it is empty, which the connection settings check
// before they look at the address itself.
//
// Other libraries and tests reach it through its properties: "text" (the
// dotted form, an empty octet left blank: "192.168..", read and written),
// "filledOctetCount" and "empty".
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <array>
#include <cstdint>

namespace qcommon {

class Ipv4AddressEdit : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)
  Q_PROPERTY(int filledOctetCount READ filledOctetCount)
  Q_PROPERTY(bool empty READ isEmpty)

 public:
  explicit Ipv4AddressEdit(QWidget* parent = nullptr);

  int filledOctetCount() const;
  bool isEmpty() const { return filledOctetCount() == 0; }

  // Host order, the first octet most significant; an empty octet counts 0.
  std::uint32_t address() const;
  void setAddress(std::uint32_t hostOrder);
  void clear();

  QString text() const;
  // Takes up to four dot-separated parts; a blank part leaves its octet
  // empty, a number above 255 becomes 255.
  void setText(const QString& dotted);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::array<QLineEdit*, 4> octets_{};
};

}  // namespace qcommon
