// appforge's program icon, appforge/icons/appforge.svg built in as a resource: the
// window, its boxes and the desktop menu show the same picture.
#pragma once

#include <QIcon>

namespace appforge {

QIcon ProgramIcon();

}  // namespace appforge
