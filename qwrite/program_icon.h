// qwrite's program icon, drawn rather than shipped as an image file.
#pragma once

#include <QIcon>

namespace qwrite {

QIcon ProgramIcon();

}  // namespace qwrite
