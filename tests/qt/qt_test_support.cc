/*
 * Test helpers for Qt dialogs: one types a path into a file dialog and accepts it, the other lists
 * the characters a window shows that its fonts cannot draw. MissingGlyphs walks the window and all
 * its descendants, passes the text of each label, button, group box and line edit, then the window
 * title, to CollectMissing, which adds each character missing from that widget's font once.
 */
#include "qt_test_support.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace qttest {
namespace {

void CollectMissing(const QWidget* widget, const QString& text, QString& missing) {
  const QFontMetrics metrics(widget->font());
  for (const QChar c : text) {
    // The ampersand marks a shortcut and is not drawn, so it is not checked.
    if (c.isSpace() || c == QLatin1Char('&')) continue;
    if (!metrics.inFont(c) && !missing.contains(c)) missing += c;
  }
}

}  // namespace

void ChooseInFileDialog(QWidget* fileDialog, const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(fileDialog);
  ASSERT_NE(dialog, nullptr);
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  // The full path goes into the file-name field, which accept reads.
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as its own button calls it
}

QString MissingGlyphs(const QWidget* root) {
  QString missing;
  QList<const QWidget*> widgets{root};
  for (const QWidget* child : root->findChildren<QWidget*>()) widgets << child;
  for (const QWidget* widget : widgets) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) CollectMissing(label, label->text(), missing);
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) CollectMissing(button, button->text(), missing);
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) CollectMissing(group, group->title(), missing);
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) CollectMissing(edit, edit->text(), missing);
  }
  // The title is checked with the root widget's font.
  CollectMissing(root, root->windowTitle(), missing);
  return missing;
}

}  // namespace qttest
