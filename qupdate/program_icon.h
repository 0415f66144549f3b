// qupdate's program icon, drawn rather than shipped as an image file.
#pragma once

#include <QIcon>

namespace qupdate {

QIcon ProgramIcon();

}  // namespace qupdate
