#include "app/StoreWiring.h"

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "store/Store.h"

#include <QJsonObject>
#include <QSet>

#include <QStandardPaths>
#include <memory>

namespace mapvale {

namespace {

constexpr int kHistoryDefaultLimit = 100;
constexpr int kHistoryMaxLimit = 10000;

int intSetting(SettingsStore& settings, const QString& key, int fallback) {
    bool ok = false;
    const int value = settings.GetSetting(QStringLiteral("Store"), key, QString()).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

QJsonObject historyLine(const HistoryEvent& event) {
    QJsonObject line{{QStringLiteral("event"), QStringLiteral("history")},
                     {QStringLiteral("id"), event.id},
                     {QStringLiteral("time"), event.time.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("unit"), event.unit},
                     {QStringLiteral("kind"), event.kind},
                     {QStringLiteral("details"), event.details}};
    if (event.position) {
        line.insert(QStringLiteral("lat"), event.position->latitude);
        line.insert(QStringLiteral("lon"), event.position->longitude);
    }
    if (event.speedMph)
        line.insert(QStringLiteral("speed"), *event.speedMph);
    if (!event.heading.isEmpty())
        line.insert(QStringLiteral("heading"), event.heading);
    if (!event.status.isEmpty())
        line.insert(QStringLiteral("status"), event.status);
    if (!event.raw.isEmpty())
        line.insert(QStringLiteral("raw"), QString::fromLatin1(event.raw.toHex(' ').toUpper()));
    return line;
}

void applyStoreSettings(SettingsStore& settings, Console& console, Store& store) {
    const QString autoAdd = settings.GetSetting(
        QStringLiteral("Store"), QStringLiteral("AutoAddVehicles"), QStringLiteral("True"));
    console.vehicles().setAutoAdd(autoAdd.trimmed().compare(u"False", Qt::CaseInsensitive) != 0);
    store.setRetentionDays(
        intSetting(settings, QStringLiteral("RetentionDays"), Store::kDefaultRetentionDays));
    console.silence().setSilentAfterMinutes(
        intSetting(settings, QStringLiteral("SilentMinutes"), SilenceWatch::kDefaultSilentMinutes));
}

QString dataFolder(const QString& dataOption, const QString& settingsFile) {
    if (!dataOption.isEmpty())
        return dataOption;
    if (!settingsFile.isEmpty())
        return settingsFile + QStringLiteral(".data");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::optional<QString> historyFilter(const QJsonObject& command, int maxLimit,
                                     HistoryFilter* filter) {
    for (const char* key : {"unit", "kind", "from", "to"}) {
        const QJsonValue value = command.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isString())
            return QStringLiteral("history: \"%1\" must be a string").arg(QLatin1String(key));
    }
    filter->unit = command.value(QStringLiteral("unit")).toString();
    filter->kind = command.value(QStringLiteral("kind")).toString();
    for (const auto& [key, target] : {std::pair{"from", &filter->from}, {"to", &filter->to}}) {
        const QString text = command.value(QLatin1String(key)).toString();
        if (text.isEmpty())
            continue;
        *target = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!target->isValid())
            return QStringLiteral("history: \"%1\" is not an ISO date and time")
                .arg(QLatin1String(key));
    }
    const QJsonValue limit = command.value(QStringLiteral("limit"));
    if (!limit.isUndefined() && !limit.isDouble())
        return QStringLiteral("history: \"limit\" must be a number");
    filter->limit = std::clamp(limit.toInt(kHistoryDefaultLimit), 1, maxLimit);
    const QJsonValue before = command.value(QStringLiteral("before"));
    if (before.isDouble()) {
        HistoryEvent after;
        after.id = static_cast<qint64>(before.toDouble());
        after.time = QDateTime::fromString(command.value(QStringLiteral("beforeTime")).toString(),
                                           Qt::ISODateWithMs);
        if (!after.time.isValid())
            return QStringLiteral("history: \"before\" needs \"beforeTime\"");
        filter->after = after;
    }
    return std::nullopt;
}

void registerHistoryCommand(HeadlessFrontEnd& frontEnd, Store& store) {
    auto asked = std::make_shared<QSet<quint64>>();
    QObject::connect(&store, &Store::historyRead, &frontEnd,
                     [&frontEnd, asked](quint64 request, const QList<HistoryEvent>& events) {
                         if (!asked->remove(request))
                             return;
                         for (const HistoryEvent& event : events)
                             frontEnd.emitEvent(historyLine(event));
                         frontEnd.emitEvent(
                             {{QStringLiteral("event"), QStringLiteral("history-end")},
                              {QStringLiteral("count"), static_cast<int>(events.size())}});
                     });
    frontEnd.registerCommand(QStringLiteral("history"),
                             [&store, asked](const QJsonObject& command) -> std::optional<QString> {
                                 HistoryFilter filter;
                                 if (std::optional<QString> refusal =
                                         historyFilter(command, kHistoryMaxLimit, &filter))
                                     return refusal;
                                 // Answered when the worker has read it; what is queued is part
                                 // of the answer.
                                 asked->insert(store.requestHistory(filter));
                                 return std::nullopt;
                             });
}

} // namespace mapvale
