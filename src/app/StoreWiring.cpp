#include "app/StoreWiring.h"

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "store/Store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <QStandardPaths>
#include <memory>

namespace mapvale {

namespace {

constexpr int kHistoryDefaultLimit = 100;
constexpr int kHistoryMaxLimit = 10000;
constexpr int kHistoryMaxUnits = 65536;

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

std::optional<HistoryEvent> historyEventFrom(const QJsonObject& line) {
    if (line.value(QStringLiteral("event")).toString() != QLatin1String("history"))
        return std::nullopt;
    HistoryEvent event;
    event.id = line.value(QStringLiteral("id")).toInteger();
    event.time =
        QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    event.unit = line.value(QStringLiteral("unit")).toString();
    event.kind = line.value(QStringLiteral("kind")).toString();
    if (!event.time.isValid() || event.kind.isEmpty())
        return std::nullopt;
    event.details = line.value(QStringLiteral("details")).toObject();
    const QJsonValue lat = line.value(QStringLiteral("lat"));
    const QJsonValue lon = line.value(QStringLiteral("lon"));
    if (lat.isDouble() && lon.isDouble())
        event.position = GeoPoint{lat.toDouble(), lon.toDouble()};
    if (const QJsonValue speed = line.value(QStringLiteral("speed")); speed.isDouble())
        event.speedMph = speed.toDouble();
    event.heading = line.value(QStringLiteral("heading")).toString();
    event.status = line.value(QStringLiteral("status")).toString();
    event.raw = QByteArray::fromHex(line.value(QStringLiteral("raw")).toString().toLatin1());
    return event;
}

QJsonObject historyCommand(const HistoryFilter& filter) {
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("history")},
                        {QStringLiteral("limit"), filter.limit}};
    if (!filter.unit.isEmpty())
        command.insert(QStringLiteral("unit"), filter.unit);
    if (!filter.kind.isEmpty())
        command.insert(QStringLiteral("kind"), filter.kind);
    if (!filter.units.isEmpty())
        command.insert(QStringLiteral("units"), QJsonArray::fromStringList(filter.units));
    if (filter.from.isValid())
        command.insert(QStringLiteral("from"), filter.from.toString(Qt::ISODateWithMs));
    if (filter.to.isValid())
        command.insert(QStringLiteral("to"), filter.to.toString(Qt::ISODateWithMs));
    if (filter.after) {
        command.insert(QStringLiteral("before"), filter.after->id);
        command.insert(QStringLiteral("beforeTime"),
                       filter.after->time.toString(Qt::ISODateWithMs));
    }
    return command;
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
    const QJsonValue units = command.value(QStringLiteral("units"));
    if (!units.isUndefined()) {
        if (!units.isArray() || units.toArray().size() > kHistoryMaxUnits)
            return QStringLiteral("history: \"units\" must be a list of at most %1 vehicle IDs")
                .arg(kHistoryMaxUnits);
        for (const QJsonValue& unit : units.toArray()) {
            if (!unit.isString())
                return QStringLiteral("history: \"units\" must be a list of vehicle IDs");
            filter->units << unit.toString();
        }
        if (filter->units.isEmpty())
            return QStringLiteral("history: \"units\" names no vehicle");
    }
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
