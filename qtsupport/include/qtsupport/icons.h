// Icons of the programs, drawn as SVG in the source tree and built in as
// Qt resources, so that a window shows the same picture as the desktop menu.
#pragma once

#include <QIcon>
#include <QString>

namespace qtsupport {

// The SVG resource rendered at the sizes windows, task bars and buttons ask
// for (16 to 128 pixels). The renderer is linked in rather than found as an
// image plug-in at run time, so a missing plug-in cannot blank the icons.
// An unreadable resource gives an empty icon.
QIcon IconFromSvg(const QString& resource);

}  // namespace qtsupport
