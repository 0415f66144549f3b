// The message boxes of the programs: exact texts, a caption, one of the
// system's icons (or none) and, for questions, No as the default button.
// Every box is a real modal QMessageBox; tests answer it as a person would.
#pragma once

#include <QString>
#include <QWidget>

namespace qtsupport {

enum class BoxIcon { None, Information, Question, Warning, Error };

// The running program's file name without extension ("qwrite"): the
// caption of its questions and information boxes.
QString ProgramName();

// The programs' texts break lines as "\r\n" (or a lone "\r"); a Qt widget
// breaks them at "\n".
QString DisplayText(const QString& text);

// A box with one OK button.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon);

// A Yes/No question whose default button is No; true when Yes was chosen.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon);

}  // namespace qtsupport
