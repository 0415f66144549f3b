// Texts and helpers that several of qcommon's dialogs share.
#pragma once

#include <QString>

namespace qcommon {

// The caption of the library's own message boxes: its file name without
// extension.
inline const QString kLibraryCaption = QStringLiteral("qcommon");

}  // namespace qcommon
