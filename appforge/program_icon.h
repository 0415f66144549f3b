// appforge's program icon (icon 128), drawn rather than shipped as a file.
#pragma once

#include <QIcon>

namespace appforge {

QIcon ProgramIcon();

}  // namespace appforge
