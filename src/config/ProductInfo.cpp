/*
 * Supplies the product title and the "Version x.y.z" text built from a version string.
 */
#include "config/ProductInfo.h"

#include <QVersionNumber>

namespace mapvale {

const QString& productTitle() {
    static const QString title = QStringLiteral("Mapvale Dispatch Console");
    return title;
}

QString versionText(const QString& version) {
    // Parts the string lacks read as 0: "1.2" gives "Version 1.2.0", and text that does not parse
    // gives "Version 0.0.0".
    const QVersionNumber number = QVersionNumber::fromString(version);
    return QStringLiteral("Version %1.%2.%3")
        .arg(number.majorVersion())
        .arg(number.minorVersion())
        .arg(number.microVersion());
}

QString versionText() {
    return versionText(QStringLiteral(MAPVALE_VERSION));
}

} // namespace mapvale
