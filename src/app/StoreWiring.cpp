/*
 * Connects the store to the settings and to the headless front end. It reads the Store and
 * Operators settings and chooses where the store keeps its data. It also serves the headless
 * "history" and "report" commands. Each command is first checked into a filter or request, and bad
 * input is refused with a message. The checked request is then handed to a worker, whose answer
 * arrives later by a signal. The answer is written as one line per row, followed by an end line.
 * Shared sets of pending job numbers, captured by both the command and the signal lambdas, make
 * only jobs asked through this face answer here.
 */
#include "app/StoreWiring.h"

#include "config/SecretFile.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "store/ReportCsv.h"
#include "store/Store.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace mapvale {

namespace {

// A history request without a limit returns 100 rows. Any given limit is clamped to between 1 and
// the caller's maximum, which is 10000 for the headless command. A units list may name at most
// 65536 vehicles.
constexpr int kHistoryDefaultLimit = 100;
constexpr int kHistoryMaxLimit = 10000;
constexpr int kHistoryMaxUnits = 65536;

int intSetting(SettingsStore& settings, const QString& key, int fallback) {
    // An unset or non-integer value yields the fallback. For example, "30" gives 30, while
    // "thirty" or an empty value gives the fallback.
    bool ok = false;
    const int value = settings.GetSetting(QStringLiteral("Store"), key, QString()).toInt(&ok);
    return ok ? value : fallback;
}

const QString kReportKinds[] = {QStringLiteral("daily"), QStringLiteral("alarms"),
                                QStringLiteral("commands")};

QJsonValue timeOrNull(const QDateTime& time) {
    // An invalid time is written as JSON null rather than as empty text.
    return time.isValid() ? QJsonValue(reportTime(time)) : QJsonValue(QJsonValue::Null);
}

QJsonObject reportRow(const QString& report) {
    return {{QStringLiteral("event"), QStringLiteral("report-row")},
            {QStringLiteral("report"), report}};
}

} // namespace

QList<QJsonObject> reportLines(const FleetReport& report, const QString& kind) {
    // Writes one line per vehicle-day, alarm or command count, depending on the kind. Any other
    // kind gives an empty list.
    QList<QJsonObject> lines;
    if (kind == QLatin1String("daily")) {
        for (const VehicleDay& day : report.days) {
            QJsonObject line = reportRow(kind);
            QJsonObject statuses;
            for (auto it = day.statusSeconds.cbegin(); it != day.statusSeconds.cend(); ++it)
                statuses.insert(it.key(), it.value());
            QJsonArray stops;
            for (const VehicleStop& stop : day.stops)
                stops.append(QJsonObject{{QStringLiteral("lat"), stop.where.latitude},
                                         {QStringLiteral("lon"), stop.where.longitude},
                                         {QStringLiteral("from"), reportTime(stop.from)},
                                         {QStringLiteral("to"), reportTime(stop.to)}});
            line.insert(QStringLiteral("unit"), day.unit);
            line.insert(QStringLiteral("day"), day.day.toString(Qt::ISODate));
            // Kilometres become whole metres, rounded to the nearest. For example, 12.3456 km is
            // written as 12346.
            line.insert(QStringLiteral("distanceMeters"),
                        static_cast<qint64>(std::llround(day.km * 1000.0)));
            line.insert(QStringLiteral("movingSeconds"), day.movingSeconds);
            line.insert(QStringLiteral("stoppedSeconds"), day.stoppedSeconds);
            line.insert(QStringLiteral("silentSeconds"), day.silentSeconds);
            line.insert(QStringLiteral("statusSeconds"), statuses);
            line.insert(QStringLiteral("firstReport"), timeOrNull(day.firstReport));
            line.insert(QStringLiteral("lastReport"), timeOrNull(day.lastReport));
            line.insert(QStringLiteral("stops"), stops);
            line.insert(QStringLiteral("jumpsLeftOut"), day.jumpsLeftOut);
            lines.append(line);
        }
    } else if (kind == QLatin1String("alarms")) {
        for (const AlarmRecord& alarm : report.alarms) {
            QJsonObject line = reportRow(kind);
            line.insert(QStringLiteral("unit"), alarm.unit);
            line.insert(QStringLiteral("kind"), alarm.kind);
            line.insert(QStringLiteral("raised"), timeOrNull(alarm.raised));
            line.insert(QStringLiteral("acknowledged"), timeOrNull(alarm.acknowledged));
            line.insert(QStringLiteral("by"), alarm.by);
            // A negative count is written as null.
            line.insert(QStringLiteral("secondsToAcknowledge"),
                        alarm.secondsToAcknowledge < 0 ? QJsonValue(QJsonValue::Null)
                                                       : QJsonValue(alarm.secondsToAcknowledge));
            lines.append(line);
        }
    } else if (kind == QLatin1String("commands")) {
        for (const CommandCounts& counts : report.commands) {
            QJsonObject line = reportRow(kind);
            line.insert(QStringLiteral("unit"), counts.unit);
            line.insert(QStringLiteral("kind"), counts.kind);
            line.insert(QStringLiteral("acknowledged"), counts.acknowledged);
            line.insert(QStringLiteral("refusedByUnit"), counts.refusedByUnit);
            line.insert(QStringLiteral("reportReceived"), counts.reportReceived);
            line.insert(QStringLiteral("notResponding"), counts.notResponding);
            line.insert(QStringLiteral("refused"), counts.refused);
            lines.append(line);
        }
    }
    return lines;
}

std::optional<QString> reportRequest(const QJsonObject& command, QString* kind,
                                     ReportRequest* request) {
    // The types are checked first, so a number given as "kind" gets the type message rather than
    // the kind message.
    for (const char* key : {"kind", "unit", "from", "to"}) {
        const QJsonValue value = command.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isString())
            return QStringLiteral("report: \"%1\" must be a string").arg(QLatin1String(key));
    }
    *kind = command.value(QStringLiteral("kind")).toString();
    if (std::find(std::begin(kReportKinds), std::end(kReportKinds), *kind) ==
        std::end(kReportKinds))
        return QStringLiteral("report: \"kind\" must be \"daily\", \"alarms\" or \"commands\"");
    // Both "from" and "to" are required and must parse as ISO date-times, with or without
    // milliseconds. A "to" equal to "from" is accepted.
    for (const auto& [key, target] : {std::pair{"from", &request->from}, {"to", &request->to}}) {
        const QString text = command.value(QLatin1String(key)).toString();
        if (text.isEmpty())
            return QStringLiteral("report needs \"%1\" (an ISO date and time)")
                .arg(QLatin1String(key));
        *target = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!target->isValid())
            return QStringLiteral("report: \"%1\" is not an ISO date and time")
                .arg(QLatin1String(key));
    }
    if (request->to < request->from)
        return QStringLiteral("report: \"to\" is before \"from\"");
    // "unit" and "units" merge into one list, trimmed and without repeats. For example, "unit" "7"
    // with "units" ["7", " 8 "] gives 7 then 8.
    const QString unit = command.value(QStringLiteral("unit")).toString().trimmed();
    if (!unit.isEmpty())
        request->units << unit;
    const QJsonValue units = command.value(QStringLiteral("units"));
    if (!units.isUndefined()) {
        if (!units.isArray() || units.toArray().size() > kHistoryMaxUnits)
            return QStringLiteral("report: \"units\" must be a list of at most %1 vehicle IDs")
                .arg(kHistoryMaxUnits);
        for (const QJsonValue& one : units.toArray()) {
            if (!one.isString() || one.toString().trimmed().isEmpty())
                return QStringLiteral("report: \"units\" must be a list of vehicle IDs");
            if (!request->units.contains(one.toString().trimmed()))
                request->units << one.toString().trimmed();
        }
        // An empty array is refused even when "unit" has already named a vehicle.
        if (units.toArray().isEmpty())
            return QStringLiteral("report: \"units\" names no vehicle");
    }
    return std::nullopt;
}

void registerReportCommand(HeadlessFrontEnd& frontEnd, HistorySource& source) {
    // The kind each job asked of this face was made for.
    auto asked = std::make_shared<QHash<quint64, QString>>();
    const auto end = [&frontEnd](const QString& kind, int count, const QString& error) {
        QJsonObject line{{QStringLiteral("event"), QStringLiteral("report-end")},
                         {QStringLiteral("kind"), kind},
                         {QStringLiteral("count"), count}};
        if (!error.isEmpty())
            line.insert(QStringLiteral("error"), error);
        frontEnd.emitEvent(line);
    };
    QObject::connect(&source, &HistorySource::reportReady, &frontEnd,
                     [&frontEnd, asked, end](quint64 job, const FleetReport& report) {
                         const auto it = asked->constFind(job);
                         if (it == asked->constEnd())
                             return;
                         const QString kind = *it;
                         asked->erase(it);
                         const QList<QJsonObject> lines = reportLines(report, kind);
                         for (const QJsonObject& line : lines)
                             frontEnd.emitEvent(line);
                         end(kind, static_cast<int>(lines.size()), QString());
                     });
    QObject::connect(&source, &HistorySource::reportFailed, &frontEnd,
                     [asked, end](quint64 job, const QString& why, bool canceled) {
                         const auto it = asked->constFind(job);
                         if (it == asked->constEnd())
                             return;
                         const QString kind = *it;
                         asked->erase(it);
                         // A canceled job reports "canceled" in place of the worker's reason.
                         end(kind, 0, canceled ? QStringLiteral("canceled") : why);
                     });
    frontEnd.registerCommand(
        QStringLiteral("report"),
        [&source, asked, end](const QJsonObject& command) -> std::optional<QString> {
            QString kind;
            ReportRequest request;
            if (std::optional<QString> refusal = reportRequest(command, &kind, &request))
                return refusal;
            // Answered when the worker has read the span; what is queued is
            // part of it.
            const quint64 job = source.requestReport(request);
            // A job number of 0 means the source did not take the request, so the end line
            // carrying its reason is emitted at once.
            if (job == 0)
                end(kind, 0, source.reportUnavailable());
            else
                asked->insert(job, kind);
            return std::nullopt;
        });
}

QJsonObject historyLine(const HistoryEvent& event) {
    // Optional fields are left out when they are absent or empty, so historyEventFrom reads them
    // back as empty. Raw bytes go out as upper-case hex pairs split by spaces. For example, 0x0a
    // 0xff is written as "0A FF", and QByteArray::fromHex skips the spaces when it reads them
    // back.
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
    // Lines of any other event give nullopt, as do a missing or invalid time and an empty kind.
    // The other fields default to empty when missing. A position is set only when both lat and lon
    // are numbers.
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
    // Builds the command that historyFilter reads back. The limit is always sent, and empty or
    // invalid parts are left out. The event in filter.after is sent as the "before" id together
    // with "beforeTime", which historyFilter needs together to restore it.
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
    // Auto-add stays on unless the value is "False" in any letter case, so an unset or misspelt
    // value keeps it on. A non-numeric RetentionDays or SilentMinutes falls back to its default.
    console.vehicles().setAutoAdd(autoAdd.trimmed().compare(u"False", Qt::CaseInsensitive) != 0);
    store.setRetentionDays(
        intSetting(settings, QStringLiteral("RetentionDays"), Store::kDefaultRetentionDays));
    console.silence().setSilentAfterMinutes(
        intSetting(settings, QStringLiteral("SilentMinutes"), SilenceWatch::kDefaultSilentMinutes));
}

bool signInRequired(SettingsStore& settings) {
    const QString required = settings.GetSetting(
        QStringLiteral("Operators"), QStringLiteral("RequireSignIn"), QStringLiteral("False"));
    // Sign-in is required only when the value is "True" in any letter case. Anything else,
    // including an unset value, means it is not required.
    return required.trimmed().compare(u"True", Qt::CaseInsensitive) == 0;
}

std::optional<StoreLocation> centralStore(SettingsStore& settings, const QString& dataOption,
                                          QString* problem) {
    // A database URL given as --data wins over Store/Url. When nothing is named, nullopt is
    // returned and problem is left untouched. When the URL or the password file fails, nullopt is
    // returned and problem is set, which is how openStore tells the two apart.
    const QString named =
        isDatabaseUrl(dataOption)
            ? dataOption
            : settings.GetSetting(QStringLiteral("Store"), QStringLiteral("Url"), QString());
    if (named.trimmed().isEmpty())
        return std::nullopt;
    QString why;
    std::optional<StoreLocation> location = parseDatabaseUrl(named, &why);
    if (!location) {
        *problem = QStringLiteral("The central store is not used: %1. Nothing will be kept this "
                                  "run; correct Store/Url (or --data) and start the console "
                                  "again.")
                       .arg(why);
        return std::nullopt;
    }
    QString passwordFile =
        settings.GetSetting(QStringLiteral("Store"), QStringLiteral("PasswordFile"), QString())
            .trimmed();
    if (!passwordFile.isEmpty()) {
        const QString settingsFile = settings.location();
        // A relative PasswordFile is resolved against the settings file's folder. For example,
        // settings at conf/console.ini with pw.txt gives conf/pw.txt. An empty password read
        // counts as a failure.
        if (QDir::isRelativePath(passwordFile) && !settingsFile.isEmpty())
            passwordFile = QFileInfo(settingsFile).dir().filePath(passwordFile);
        location->password =
            readSecretFile(passwordFile, QStringLiteral("central store password"), &why);
        if (location->password.isEmpty()) {
            *problem = QStringLiteral("The central store %1 is not used: %2. Nothing will be "
                                      "kept this run; mend Store/PasswordFile and start the "
                                      "console again.")
                           .arg(location->display(), why);
            return std::nullopt;
        }
    }
    return location;
}

void openStore(Store& store, SettingsStore& settings, const QString& dataOption,
               const QString& dataDir) {
    // There are three outcomes. A named central store that parses is opened as a database. A named
    // one that fails keeps nothing this run and records the problem. Without any named store, the
    // data folder is used.
    QString problem;
    const std::optional<StoreLocation> central = centralStore(settings, dataOption, &problem);
    if (central)
        store.openDatabase(*central);
    else if (!problem.isEmpty())
        store.keepNothing(problem);
    else
        store.open(dataDir);
}

QString dataFolder(const QString& dataOption, const QString& settingsFile) {
    // A --data value that is not a database URL is taken as the folder. Otherwise ".data" is
    // appended to the settings file, so console.ini gives console.ini.data. With neither, the
    // application's writable data location is used.
    if (!dataOption.isEmpty() && !isDatabaseUrl(dataOption))
        return dataOption;
    if (!settingsFile.isEmpty())
        return settingsFile + QStringLiteral(".data");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::optional<QString> historyFilter(const QJsonObject& command, int maxLimit,
                                     HistoryFilter* filter) {
    // Every part is optional here, unlike in a report request. Units are neither trimmed nor
    // de-duplicated, but an explicitly empty list is refused. A "from" or "to" that is missing or
    // empty is skipped, and one that is given must parse.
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
    // QJsonValue::toInt gives the default for a fractional number, so a limit of 2.5 becomes 100.
    // A limit of 0 becomes 1, and 50000 becomes the maximum.
    filter->limit = std::clamp(limit.toInt(kHistoryDefaultLimit), 1, maxLimit);
    const QJsonValue before = command.value(QStringLiteral("before"));
    // A "before" that is not a number is ignored. A numeric one needs a valid "beforeTime" too,
    // and its id is cut toward zero.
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
    // Holds the request numbers asked through this face. A read the set does not hold is skipped,
    // because remove gives false for it. Each answer is its events followed by a "history-end"
    // line carrying their count.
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
