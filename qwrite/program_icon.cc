#include "program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace qwrite {
namespace {

// A chip with pins and an arrow into it: a program going into a board.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x90, 0x90, 0x90));
  for (int i = 0; i < 4; ++i) {
    painter.drawRect(QRectF(9 + i * 4.5, 8, 2, 3));
    painter.drawRect(QRectF(9 + i * 4.5, 29, 2, 3));
  }
  painter.setBrush(QColor(0x20, 0x3a, 0x5c));
  painter.drawRoundedRect(QRectF(6, 11, 20, 18), 2, 2);
  painter.setBrush(QColor(0xf0, 0xa0, 0x20));
  const QPointF arrow[] = {{13, 0}, {19, 0}, {19, 12}, {24, 12}, {16, 22}, {8, 12}, {13, 12}};
  painter.drawPolygon(arrow, 7);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  icon.addPixmap(DrawIcon(16));
  icon.addPixmap(DrawIcon(32));
  icon.addPixmap(DrawIcon(64));
  return icon;
}

}  // namespace qwrite
