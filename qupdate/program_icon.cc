/*
 * Loads qupdate's program icon from the SVG built in as a Qt resource.
 */
#include "program_icon.h"

#include "qtsupport/icons.h"

namespace qupdate {

QIcon ProgramIcon() { return qtsupport::IconFromSvg(QStringLiteral(":/qupdate/icons/qupdate.svg")); }

}  // namespace qupdate
