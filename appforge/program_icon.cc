#include "program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace appforge {
namespace {

// A sheet of program text folded into a package: a program made into a
// downloadable file.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
  painter.setBrush(QColor(0xfa, 0xfa, 0xf5));
  const QPointF sheet[] = {{5, 2}, {19, 2}, {25, 8}, {25, 22}, {5, 22}};
  painter.drawPolygon(sheet, 5);
  painter.setPen(QPen(QColor(0x30, 0x60, 0xa0), 1.5));
  for (int line = 0; line < 4; ++line) painter.drawLine(QPointF(8, 7 + line * 3.5), QPointF(8 + (line % 2 ? 9 : 13), 7 + line * 3.5));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xc0, 0x70, 0x20));
  painter.drawRoundedRect(QRectF(12, 17, 18, 13), 2, 2);
  painter.setBrush(QColor(0xf0, 0xc0, 0x60));
  painter.drawRect(QRectF(19, 17, 4, 13));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace appforge
