/*
 * Turns a pipe-separated filter text into Qt name filters and runs a QFileDialog in open or save
 * mode, returning the first selected path.
 */
#include "qtsupport/file_dialog.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace qtsupport {
namespace {

std::optional<QString> RunFileDialog(QWidget* parent, const FileDialogRequest& request, bool save) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Open dialogs accept only existing files; save dialogs accept any name.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFiltersFromPairs(request.filter));
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.defaultName.isEmpty()) dialog.selectFile(request.defaultName);
  // Cancelling, or accepting with no selection, gives nullopt.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.front();
}

}  // namespace

QStringList NameFiltersFromPairs(const QString& filter) {
  static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  QStringList filters;
  const QStringList parts = filter.split(QLatin1Char('|'));
  // For "Text (*.txt)|*.txt|All (*.*)|*.*||" the pairs give "Text (*.txt)" and "All (*)", then the
  // empty part at index 4 stops the loop; a final label without patterns is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;  // the "||" that ends the list
    QString label = parts[i];
    // The label's own "(...)" is removed so the rebuilt pattern list is not shown twice.
    label.remove(trailingPatterns);
    QStringList patterns;
    for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      pattern = pattern.trimmed();
      // "*.*" names every file on the original platform; here it would miss
      // the names without a dot.
      patterns << (pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
    }
    filters << QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

std::optional<QString> ChooseFileToOpen(QWidget* parent, const FileDialogRequest& request) {
  return RunFileDialog(parent, request, false);
}

std::optional<QString> ChooseFileToSave(QWidget* parent, const FileDialogRequest& request) {
  return RunFileDialog(parent, request, true);
}

}  // namespace qtsupport
