/*
 * Maps Windows dialog face names to installed Japanese faces through QFont's substitution table
 * and builds fonts for those names.
 */
#include "qtsupport/fonts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStringList>

namespace qtsupport {
namespace {

const QStringList& GothicFaces() {
  static const QStringList faces{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                 QStringLiteral("Noto Sans CJK JP")};
  return faces;
}

const QStringList& MinchoFaces() {
  static const QStringList faces{QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho"),
                                 QStringLiteral("Noto Serif CJK JP"), QStringLiteral("IPAPGothic")};
  return faces;
}

}  // namespace

void InstallJapaneseFaceSubstitutes() {
  for (const QString& face : {kShellDialogFace, QStringLiteral("MS Shell Dlg 2"), kProportionalGothicFace,
                              QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS UI Gothic")}) {
    // Only faces without substitutes are mapped, so repeat calls change nothing.
    if (QFont::substitutes(face).isEmpty()) QFont::insertSubstitutions(face, GothicFaces());
  }
  for (const QString& face : {kProportionalMinchoFace, QStringLiteral("ＭＳ 明朝")}) {
    if (QFont::substitutes(face).isEmpty()) QFont::insertSubstitutions(face, MinchoFaces());
  }
}

void SetUpJapaneseFonts() {
  InstallJapaneseFaceSubstitutes();
  // The application font is set only when a QApplication exists.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::setFont(DialogFont(kShellDialogFace, 9));
  }
}

QFont DialogFont(const QString& face, int pointSize) {
  QFont font(face, pointSize);
  font.setStyleHint(face == kProportionalMinchoFace ? QFont::Serif : QFont::SansSerif);
  return font;
}

QFont FontWithCellHeight(const QString& face, int cellHeight) {
  QFont font = DialogFont(face, 9);
  // Tries pixel sizes downward from the cell height until the line height fits; if none does it
  // ends at 2 pixels, and a cell height of 1 or less keeps 9 points.
  for (int pixels = cellHeight; pixels > 1; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}

}  // namespace qtsupport
