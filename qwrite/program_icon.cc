/*
 * Loads the program icon from the built-in SVG resource.
 */
#include "program_icon.h"

#include "qtsupport/icons.h"

namespace qwrite {

QIcon ProgramIcon() { return qtsupport::IconFromSvg(QStringLiteral(":/qwrite/icons/qwrite.svg")); }

}  // namespace qwrite
