// File dialogs from the programs' filter texts, which are written in the
// "Label (*.a; *.b)|*.a; *.b|...||" form of their original platform.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace qtsupport {

struct FileDialogRequest {
  QString filter;         // "Label|patterns|Label|patterns||"
  QString defaultSuffix;  // appended when the name has none; without the dot
  QString defaultName;    // the name offered at first (save dialogs)
};

// The Qt name filters of a "Label|patterns||" text: one "Label (patterns)"
// per pair, the patterns separated by blanks, "*.*" meaning every file.
QStringList NameFiltersFromPairs(const QString& filter);

// The chosen path, or nullopt when the dialog was cancelled. Saving asks
// before it overwrites a file.
std::optional<QString> ChooseFileToOpen(QWidget* parent, const FileDialogRequest& request);
std::optional<QString> ChooseFileToSave(QWidget* parent, const FileDialogRequest& request);

}  // namespace qtsupport
