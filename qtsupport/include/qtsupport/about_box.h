// The programs' about box: the program icon, the product text and, in the
// static text 1007 (or the program's own id), the project's version as CMake knows it.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

namespace qtsupport {

inline constexpr int kAboutVersionTextId = 1007;

struct AboutBoxContent {
  QString caption;      // e.g. "Q4170FlashWriterのﾊﾞｰｼﾞｮﾝ情報"
  QString productText;  // e.g. "Q4170 Flash Writer"
  QIcon icon;
};

// The project's version, e.g. "0.1.0".
QString ProjectVersion();

// Shows the about box modally; `versionTextId` is the control id of the
// version text in the program's own box.
void ShowAboutBox(QWidget* parent, const AboutBoxContent& content, int versionTextId = kAboutVersionTextId);

}  // namespace qtsupport
