// Fuzz target: the fields of a headless "report" command, as any client may
// write them. A command is either refused with a text or makes a request
// with a known kind, a whole span in order and named vehicles.

#include "app/StoreWiring.h"
#include "store/FleetReport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(quietMessages);
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonObject command = QJsonDocument::fromJson(input).object();
    QString kind;
    mapvale::ReportRequest request;
    if (const std::optional<QString> refusal = mapvale::reportRequest(command, &kind, &request)) {
        if (refusal->isEmpty())
            std::abort();
        return 0;
    }
    if (kind != u"daily" && kind != u"alarms" && kind != u"commands")
        std::abort();
    if (!request.from.isValid() || !request.to.isValid() || request.to < request.from)
        std::abort();
    for (const QString& unit : std::as_const(request.units))
        if (unit.isEmpty() || unit != unit.trimmed())
            std::abort();
    return 0;
}
