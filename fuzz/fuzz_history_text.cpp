// Fuzz target: any bytes as one event read back from a history database
// (a file any program may have written): the first byte picks the kind,
// the rest is the details' JSON text and the frame. Making its sentence,
// its details and its CSV line must never crash, and the line is one
// record: it ends with the one line end, and quotes are balanced.

#include "store/HistoryText.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

const char* const kKinds[] = {"report", "frame",   "board-cleared", "tx",      "command",   "port",
                              "silent", "message", "notice",        "antenna", "emergency", "ack",
                              ""};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    mapvale::HistoryEvent event;
    event.kind = QString::fromLatin1(kKinds[data[0] % std::size(kKinds)]);
    event.time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(data[0]) * 1000003);
    event.unit = QStringLiteral("4660");
    const qsizetype split = input.indexOf('\n');
    event.details = QJsonDocument::fromJson(split < 0 ? input : input.left(split)).object();
    if (split >= 0)
        event.raw = input.mid(split + 1);
    if (data[0] & 0x80) {
        event.position = mapvale::GeoPoint{(data[0] - 128) * 1.41, (data[0] - 128) * -2.83};
        event.speedMph = data[0] * 0.7;
        event.heading = QStringLiteral("NE ");
        event.status = event.details.value(QStringLiteral("text")).toString();
    }
    (void)mapvale::HistoryText::sentence(event);
    (void)mapvale::HistoryText::details(event);
    const QByteArray line = mapvale::historyCsvLine(event);
    if (!line.endsWith("\r\n") || line.count('"') % 2 != 0)
        __builtin_trap();
    return 0;
}
