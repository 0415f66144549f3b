/*
 * Every box goes through RunBox. It maps the BoxIcon to Qt's icon, turns the text's "\r\n" and
 * lone "\r" into "\n", and shows the text as plain text so that any markup characters appear
 * literally. exec then blocks until the user answers. ShowMessage and AskYesNo differ only in
 * their buttons and default button.
 */
#include "qtsupport/message_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace qtsupport {
namespace {

QMessageBox::Icon ToQt(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None: return QMessageBox::NoIcon;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
  }
  // Reached only when `icon` holds a value outside the enumerators; such a value shows no icon.
  return QMessageBox::NoIcon;
}

int RunBox(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon,
           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(ToQt(icon), caption, DisplayText(text), buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(defaultButton);
  return box.exec();
}

}  // namespace

QString ProgramName() {
  const QString path = QCoreApplication::applicationFilePath();
  // Falls back to the application name when Qt cannot tell the executable's path. completeBaseName
  // drops only the last extension, so "a.b.c" gives "a.b".
  return path.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(path).completeBaseName();
}

QString DisplayText(const QString& text) {
  QString shown = text;
  // "\r\n" must be replaced before a lone "\r"; in the other order "a\r\nb" would become "a\n\nb",
  // two line breaks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

void ShowMessage(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon) {
  RunBox(parent, caption, text, icon, QMessageBox::Ok, QMessageBox::Ok);
}

bool AskYesNo(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon) {
  // Any result other than Yes, including closing the box, counts as No.
  return RunBox(parent, caption, text, icon, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace qtsupport
