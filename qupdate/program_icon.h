// qupdate's program icon, qupdate/icons/qupdate.svg built in as a resource: the
// window, its boxes and the desktop menu show the same picture.
#pragma once

#include <QIcon>

namespace qupdate {

QIcon ProgramIcon();

}  // namespace qupdate
