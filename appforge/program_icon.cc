/*
 * Loads the program icon from its built-in SVG resource.
 */
#include "program_icon.h"

#include "qtsupport/icons.h"

namespace appforge {

QIcon ProgramIcon() { return qtsupport::IconFromSvg(QStringLiteral(":/appforge/icons/appforge.svg")); }

}  // namespace appforge
