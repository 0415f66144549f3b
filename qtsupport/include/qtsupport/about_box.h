// The programs' about box: the program icon, the product text and, in a
// static text (1007 unless the program's box names another), the project's
// version as CMake knows it.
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
  int versionTextId = kAboutVersionTextId;  // the static text that shows the version
};

// The project's version, e.g. "0.1.0".
QString ProjectVersion();

// Shows the about box modally.
void ShowAboutBox(QWidget* parent, const AboutBoxContent& content);

}  // namespace qtsupport
