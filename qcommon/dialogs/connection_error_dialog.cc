/*
 * Builds the connection-error dialog: a warning icon beside the question on one row, with the Yes,
 * No and Help buttons right-aligned below. Yes and No end the dialog with kSaveLog or kDoNotSave.
 * Help opens the help file and leaves the dialog open. The dialog beeps each time it is shown.
 */
#include "connection_error_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "qtsupport/controls.h"
#include "qtsupport/help.h"

namespace qcommon {

ConnectionErrorDialog::ConnectionErrorDialog(QWidget* parent) : QDialog(parent) {
  using qtsupport::WithControlId;
  setWindowTitle(QStringLiteral("接続エラー"));

  auto* icon = WithControlId(new QLabel(this), 18000);
  // The icon is drawn at the style's message-box icon size, so it matches the standard message
  // boxes.
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize, iconSize));
  auto* text = new QLabel(QStringLiteral("LANデバイスとの接続に失敗しました。ログを出力しますか？"), this);

  auto* yes = WithControlId(new QPushButton(QStringLiteral("はい(&Y)"), this), kSaveLog);
  auto* no = WithControlId(new QPushButton(QStringLiteral("いいえ(&N)"), this), kDoNotSave);
  auto* help = WithControlId(new QPushButton(QStringLiteral("ヘルプ(&H)"), this), 8);
  // No is both the default button and the focused one, so Enter, pressed before any other choice,
  // declines saving the log.
  no->setDefault(true);
  connect(yes, &QPushButton::clicked, this, [this] { done(kSaveLog); });
  connect(no, &QPushButton::clicked, this, [this] { done(kDoNotSave); });
  connect(help, &QPushButton::clicked, this, [this] { qtsupport::OpenHelpFile(this, QStringLiteral("connect_err.chm")); });

  auto* message = new QHBoxLayout;
  message->addWidget(icon, 0, Qt::AlignTop);
  message->addSpacing(8);
  message->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {yes, no, help}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(message);
  layout->addLayout(buttons);
  // SetFixedSize holds the dialog at its layout's size, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  no->setFocus();
}

void ConnectionErrorDialog::showEvent(QShowEvent* event) {
  QApplication::beep();  // the warning sound of the original dialog
  QDialog::showEvent(event);
}

}  // namespace qcommon
