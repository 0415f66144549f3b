/*
 * Builds a modal about box on the stack. The icon sits at 32 by 32 on the left, with the product
 * and version texts beside it. An OK button with control id 1 closes the box. The version label
 * carries the configured control id, so FindControl can locate it.
 */
#include "qtsupport/about_box.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "qtsupport/controls.h"
#include "qtsupport/version.h"

namespace qtsupport {

QString ProjectVersion() { return QString::fromLatin1(kProjectVersion); }

void ShowAboutBox(QWidget* parent, const AboutBoxContent& content) {
  // Every widget and layout is parented to the box, so all are destroyed when it leaves scope
  // after exec returns.
  QDialog box(parent);
  box.setWindowTitle(content.caption);

  auto* icon = new QLabel(&box);
  icon->setPixmap(content.icon.pixmap(32, 32));
  auto* product = new QLabel(content.productText, &box);
  // The template's text until the box opens, then the version.
  auto* version = WithControlId(new QLabel(QStringLiteral("Version"), &box), content.versionTextId);
  version->setText(ProjectVersion());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  WithControlId(buttons->button(QDialogButtonBox::Ok), 1)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(product);
  texts->addWidget(version);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addSpacing(12);
  row->addLayout(texts, 1);
  row->addWidget(buttons, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(&box);
  layout->addLayout(row);
  box.exec();
}

}  // namespace qtsupport
