#include "program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qupdate {
namespace {

// A chip with pins under a circular arrow: the board's firmware renewed.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x90, 0x90, 0x90));
  for (int i = 0; i < 4; ++i) {
    painter.drawRect(QRectF(4, 9 + i * 5, 3, 2));
    painter.drawRect(QRectF(25, 9 + i * 5, 3, 2));
  }
  painter.setBrush(QColor(0x1f, 0x5a, 0x3a));
  painter.drawRoundedRect(QRectF(7, 6, 18, 22), 2, 2);

  QPen arrow(QColor(0xf0, 0xc0, 0x30), 3, Qt::SolidLine, Qt::FlatCap);
  painter.setPen(arrow);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(10, 10, 12, 12), 120 * 16, 270 * 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xf0, 0xc0, 0x30));
  const QPointF head[] = {{10.5, 7.5}, {17, 11}, {10, 14.5}};
  painter.drawPolygon(head, 3);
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

}  // namespace qupdate
