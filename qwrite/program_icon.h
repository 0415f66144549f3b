// qwrite's program icon, qwrite/icons/qwrite.svg built in as a resource: the
// window, its boxes and the desktop menu show the same picture.
#pragma once

#include <QIcon>

namespace qwrite {

QIcon ProgramIcon();

}  // namespace qwrite
