#include "settings.h"

#include <QSettings>

namespace appforge {
namespace {

// Named here rather than taken from the application object, so that every
// program of the project (and the tests) reads the same store.
QSettings Store() { return QSettings(QStringLiteral("Brindlemar"), QStringLiteral("appforge")); }

const QString kManufactureKey = QStringLiteral("Option/Manufacture");
const QString kLastDownloadFileKey = QStringLiteral("Option/LastDownloadFile");

}  // namespace

QString ReadManufacture() { return Store().value(kManufactureKey, kDefaultManufacture).toString(); }

QString ReadLastDownloadFile() { return Store().value(kLastDownloadFileKey, QString()).toString(); }

void StoreCreateAttempt(const QString& author, const QString& savedPath) {
  QSettings store = Store();
  store.setValue(kManufactureKey, author);
  store.setValue(kLastDownloadFileKey, savedPath);
  store.sync();
}

}  // namespace appforge
