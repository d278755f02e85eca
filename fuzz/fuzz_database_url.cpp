// Fuzz target: any bytes as a central store's URL (from --data or the
// settings). Nothing may crash; a URL read is one the console can use (a
// database and a host, no password), what it hands the driver holds no ';'
// outside quotes, and the URL it shows reads back as the same place.

#include "store/SqlDialect.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mapvale;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString why;
    const std::optional<StoreLocation> location = parseDatabaseUrl(text, &why);
    if (!location) {
        if (why.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (location->database.isEmpty() || location->host.isEmpty() || !location->password.isEmpty())
        __builtin_trap();
    // Each option is key='value' with the value's quotes escaped.
    for (const QString& option : location->options.split(u';', Qt::SkipEmptyParts))
        if (!option.contains(u"='") || !option.endsWith(u'\''))
            __builtin_trap();
    const std::optional<StoreLocation> again = parseDatabaseUrl(location->display(), &why);
    if (!again || again->host != location->host || again->port != location->port ||
        again->database != location->database || again->user != location->user)
        __builtin_trap();
    return 0;
}
