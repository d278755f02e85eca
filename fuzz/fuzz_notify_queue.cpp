// Fuzz target: any bytes as the notification queue file read back at start.
// Reading must never crash and must keep within the queue's limits; what it
// takes must write and read back the same.

#include "notify/NotifyQueue.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using namespace mapvale;
    QString error;
    const std::optional<NotifyQueueFile> file = NotifyQueueFile::read(bytes, &error);
    if (!file) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (int(file->deliveries.size()) > NotifyQueueFile::kMaxDeliveries ||
        file->keys.size() > NotifyQueueFile::kMaxKeys)
        std::abort();
    for (const NotifyDelivery& d : file->deliveries)
        if (d.alarm.key.isEmpty() || d.alarm.key.size() > NotifyQueueFile::kMaxKeyLength ||
            d.tries < 0 || !QJsonDocument::fromJson(d.alarm.json).isObject())
            std::abort();
    const std::optional<NotifyQueueFile> again = NotifyQueueFile::read(file->write(), &error);
    if (!again || again->deliveries.size() != file->deliveries.size() || again->keys != file->keys)
        std::abort();
    for (size_t i = 0; i < file->deliveries.size(); ++i)
        if (again->deliveries[i].alarm.json != file->deliveries[i].alarm.json ||
            again->deliveries[i].alarm.key != file->deliveries[i].alarm.key)
            std::abort();
    return 0;
}
