// appforge's stored settings: section "Option" of the per-user store
// (~/.config/Brindlemar/appforge.conf).
#pragma once

#include <QString>

namespace appforge {

inline const QString kDefaultManufacture = QStringLiteral("Brindlemar Ltd.");

// "Option/Manufacture": the author text the Create page starts with.
QString ReadManufacture();
// "Option/LastDownloadFile": the file the last Create attempt saved to.
QString ReadLastDownloadFile();
// Both, after a Create attempt.
void StoreCreateAttempt(const QString& author, const QString& savedPath);

}  // namespace appforge
