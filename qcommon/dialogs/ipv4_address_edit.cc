/*
 * Shows an IPv4 address as four single-line edits with dot labels between them, inside a sunken
 * frame that looks like one edit box. Each octet edit accepts only 0 to 255. The event filter and
 * the textEdited hook move focus between octets as the user types. address and setAddress convert
 * between the edits and a 32-bit host-order value whose first octet is the highest byte; text and
 * setText work with the dotted string.
 */
#include "ipv4_address_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QStringList>

namespace qcommon {
namespace {

// Values above 255 are clamped, e.g. 300 shows as "255".
QString OctetText(int value) { return QString::number(std::min(value, 255)); }

}  // namespace

Ipv4AddressEdit::Ipv4AddressEdit(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(0);
  // Three digits at most; values above 255 are refused as they are typed.
  static const QRegularExpression octetPattern(QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[0-9]{1,2})?$"));
  for (std::size_t i = 0; i < octets_.size(); ++i) {
    if (i > 0) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setBackgroundRole(QPalette::Base);
      row->addWidget(dot);
    }
    auto* octet = new QLineEdit(this);
    octet->setFrame(false);
    octet->setAlignment(Qt::AlignCenter);
    octet->setMaxLength(3);
    octet->setValidator(new QRegularExpressionValidator(octetPattern, octet));
    // Each octet edit is as wide as four zeros in its own font, although at most three digits fit.
    octet->setFixedWidth(octet->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    octet->installEventFilter(this);
    row->addWidget(octet);
    octets_[i] = octet;
    // A third digit moves on to the next octet, as the address fields of
    // the original platform do.
    connect(octet, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      // textEdited comes only from typing, so setText and setAddress never move focus; the last
      // octet has nowhere to move on to.
      if (text.size() == 3 && i + 1 < octets_.size()) {
        octets_[i + 1]->setFocus();
        octets_[i + 1]->selectAll();
      }
    });
  }
  setFocusProxy(octets_[0]);
}

int Ipv4AddressEdit::filledOctetCount() const {
  int filled = 0;
  // The result runs from 0 to 4, counting only the octets that are not empty.
  for (const QLineEdit* octet : octets_) filled += octet->text().isEmpty() ? 0 : 1;
  return filled;
}

std::uint32_t Ipv4AddressEdit::address() const {
  std::uint32_t value = 0;
  // An empty octet gives toInt 0, so "192.168..1" yields 0xC0A80001.
  for (const QLineEdit* octet : octets_) value = (value << 8) | static_cast<std::uint32_t>(octet->text().toInt());
  return value;
}

void Ipv4AddressEdit::setAddress(std::uint32_t hostOrder) {
  for (std::size_t i = 0; i < octets_.size(); ++i) {
    // Octet i takes bits 31-24 down to 7-0, so 0xC0A80001 shows as 192, 168, 0 and 1.
    octets_[i]->setText(OctetText(static_cast<int>((hostOrder >> (24 - 8 * i)) & 0xFF)));
  }
}

void Ipv4AddressEdit::clear() {
  for (QLineEdit* octet : octets_) octet->clear();
}

QString Ipv4AddressEdit::text() const {
  QStringList parts;
  for (const QLineEdit* octet : octets_) parts << octet->text();
  return parts.join(QLatin1Char('.'));
}

void Ipv4AddressEdit::setText(const QString& dotted) {
  // Missing parts, non-numbers and negative values leave their octets empty, and parts beyond the
  // fourth are ignored: "10.0.x" gives 10, 0, an empty octet and another empty one.
  const QStringList parts = dotted.split(QLatin1Char('.'));
  for (std::size_t i = 0; i < octets_.size(); ++i) {
    const QString part = i < static_cast<std::size_t>(parts.size()) ? parts[static_cast<qsizetype>(i)].trimmed()
                                                                     : QString();
    bool isNumber = false;
    const int value = part.toInt(&isNumber);
    octets_[i]->setText(isNumber && value >= 0 ? OctetText(value) : QString());
  }
}

bool Ipv4AddressEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  for (std::size_t i = 0; i < octets_.size(); ++i) {
    if (watched != octets_[i]) continue;
    // A dot or blank moves on; Backspace in an empty octet moves back.
    const bool advance = key->key() == Qt::Key_Period || key->key() == Qt::Key_Space;
    if (advance) {
      if (i + 1 < octets_.size() && !octets_[i]->text().isEmpty()) {
        octets_[i + 1]->setFocus();
        octets_[i + 1]->selectAll();
      }
      // The dot or space is consumed even when focus stays where it is, so it never reaches the
      // octet's text.
      return true;
    }
    if (key->key() == Qt::Key_Backspace && octets_[i]->text().isEmpty() && i > 0) {
      octets_[i - 1]->setFocus();
      // end(false) puts the cursor after the last digit without selecting, so the next Backspace
      // deletes that digit.
      octets_[i - 1]->end(false);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void Ipv4AddressEdit::changeEvent(QEvent* event) {
  // A disabled field greys its background like the other edit boxes.
  if (event->type() == QEvent::EnabledChange) setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
  QFrame::changeEvent(event);
}

}  // namespace qcommon
