/*
 * Renders an SVG resource into transparent square pixmaps at seven sizes from 16 to 128, giving an
 * empty icon when the SVG does not load.
 */
#include "qtsupport/icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace qtsupport {

QIcon IconFromSvg(const QString& resource) {
  QSvgRenderer renderer(resource);
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (int size : {16, 24, 32, 40, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace qtsupport
