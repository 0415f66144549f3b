// The dialogs name the Windows faces of their original platform. Linux has
// none of them, so each is mapped to a Japanese face installed with the
// project (the IPA fonts, Noto CJK JP as second choice): a Japanese face
// both has every glyph and draws the Han characters in their Japanese forms.
#pragma once

#include <QFont>
#include <QString>

namespace qtsupport {

inline const QString kShellDialogFace = QStringLiteral("MS Shell Dlg");
inline const QString kProportionalGothicFace = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString kProportionalMinchoFace = QStringLiteral("ＭＳ Ｐ明朝");

// Maps the Windows faces to the installed Japanese ones. Safe to call more
// than once.
void InstallJapaneseFaceSubstitutes();

// The substitutes, and the dialog face as the application's font, so that
// message boxes draw Japanese too. For programs, after the application
// object is made.
void SetUpJapaneseFonts();

// The named face at `pointSize` points.
QFont DialogFont(const QString& face, int pointSize);

// The largest font of `face` whose character cell (ascent + descent) is at
// most `cellHeight` pixels.
QFont FontWithCellHeight(const QString& face, int cellHeight);

}  // namespace qtsupport
