/*
 * Renders console events as JSON objects for the headless face. Every object carries an event name
 * from ConsoleEventName, then only the fields its kind uses. Optional values are omitted rather
 * than written as null, and an operator field is added to any kind when a login is set. Reports
 * are converted both ways, so a report written by reportJson can be read back by reportFromJson.
 */
#include "events/ConsoleEvent.h"

#include <QJsonArray>

#include <cmath>

namespace mapvale {

namespace {

QString isoTime(const QDateTime& time) {
    // ISO date without milliseconds, keeping the time's own zone; reportJson instead uses UTC with
    // milliseconds.
    return time.toString(Qt::ISODate);
}

} // namespace

QString ConsoleEventName(ConsoleEvent::Kind kind) {
    switch (kind) {
    case ConsoleEvent::Kind::Monitor:
        return QStringLiteral("monitor");
    case ConsoleEvent::Kind::Board:
        return QStringLiteral("board");
    case ConsoleEvent::Kind::Silent:
        return QStringLiteral("silent");
    case ConsoleEvent::Kind::Tx:
        return QStringLiteral("tx");
    // A failed write is reported under the name error.
    case ConsoleEvent::Kind::WriteFailed:
        return QStringLiteral("error");
    case ConsoleEvent::Kind::Alarm:
        return QStringLiteral("alarm");
    case ConsoleEvent::Kind::Ack:
        return QStringLiteral("ack");
    case ConsoleEvent::Kind::Notice:
        return QStringLiteral("notice");
    case ConsoleEvent::Kind::Message:
        return QStringLiteral("message");
    case ConsoleEvent::Kind::Port:
        return QStringLiteral("port");
    case ConsoleEvent::Kind::Line:
        return QStringLiteral("line");
    case ConsoleEvent::Kind::BoardCleared:
        return QStringLiteral("board-cleared");
    case ConsoleEvent::Kind::Command:
        return QStringLiteral("command");
    }
    return {};
}

QString ConsoleEvent::hexBytes(const QByteArray& bytes) {
    // Upper-case and space-separated: bytes 0x0a and 0xff give "0A FF".
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QJsonObject ConsoleEvent::reportJson(const Report& report) {
    QJsonObject json{{QStringLiteral("at"), report.at.toUTC().toString(Qt::ISODateWithMs)},
                     {QStringLiteral("class"), report.messageClass},
                     {QStringLiteral("type"), report.messageType},
                     {QStringLiteral("status"), report.status}};
    // Latitude and longitude are written together or not at all.
    if (report.position) {
        json.insert(QStringLiteral("lat"), report.position->latitude);
        json.insert(QStringLiteral("lon"), report.position->longitude);
    }
    // Speed, heading and inputs appear only when the report has them; a heading made only of
    // blanks counts as absent.
    if (report.speedMph)
        json.insert(QStringLiteral("speed"), *report.speedMph);
    if (!report.heading.trimmed().isEmpty())
        json.insert(QStringLiteral("heading"), report.heading.trimmed());
    if (report.inputs)
        json.insert(QStringLiteral("inputs"), *report.inputs);
    return json;
}

Report ConsoleEvent::reportFromJson(quint16 unit, const QJsonObject& json) {
    Report report;
    report.unit = unit;
    // A missing or unparsable at gives an invalid time, and a missing class or type gives 0.
    report.at =
        QDateTime::fromString(json.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
    // The JSON carries one time, so it stands for both.
    report.receivedAt = report.at;
    report.messageClass = json.value(QStringLiteral("class")).toInt();
    report.messageType = json.value(QStringLiteral("type")).toInt();
    report.status = json.value(QStringLiteral("status")).toString();
    const QJsonValue lat = json.value(QStringLiteral("lat"));
    const QJsonValue lon = json.value(QStringLiteral("lon"));
    // Both coordinates must be numbers within range, or the report has no position: a latitude of
    // 95 drops the pair.
    if (lat.isDouble() && lon.isDouble() && std::abs(lat.toDouble()) <= 90.0 &&
        std::abs(lon.toDouble()) <= 180.0)
        report.position = GeoPoint{lat.toDouble(), lon.toDouble()};
    if (const QJsonValue speed = json.value(QStringLiteral("speed")); speed.isDouble())
        report.speedMph = speed.toDouble();
    // Padded or cut to exactly three characters, restoring the width reportJson trimmed away: "N"
    // becomes "N  " and "NNEX" becomes "NNE".
    report.heading = json.value(QStringLiteral("heading")).toString().leftJustified(3, u' ', true);
    // Padding would turn an empty heading into three blanks, so it is cleared again.
    if (json.value(QStringLiteral("heading")).toString().isEmpty())
        report.heading.clear();
    if (const QJsonValue inputs = json.value(QStringLiteral("inputs")); inputs.isDouble())
        report.inputs = inputs.toInt();
    // Position text is claimed only when a position was parsed.
    report.hasPositionText = report.position.has_value();
    return report;
}

QJsonObject ConsoleEvent::toJson() const {
    QJsonObject json{{QStringLiteral("event"), ConsoleEventName(kind)}};
    switch (kind) {
    case Kind::Monitor:
        json.insert(QStringLiteral("row"), text);
        break;
    case Kind::Board:
        json.insert(QStringLiteral("unit"), unit);
        json.insert(QStringLiteral("name"), name);
        json.insert(QStringLiteral("columns"), QJsonArray::fromStringList(columns));
        // An unset heard time is left out of board rows.
        if (heard.isValid())
            json.insert(QStringLiteral("heard"), isoTime(heard));
        // The row of a vehicle whose emergency is open stays marked until
        // it is acknowledged, whatever the row says.
        if (emergencyOpen)
            json.insert(QStringLiteral("emergency"), true);
        // A row put back at start-up, not heard since.
        if (restored)
            json.insert(QStringLiteral("restored"), true);
        if (report)
            json.insert(QStringLiteral("report"), reportJson(*report));
        break;
    case Kind::Silent:
        json.insert(QStringLiteral("unit"), unit);
        // Unlike board rows, silent events always write heard.
        json.insert(QStringLiteral("heard"), isoTime(heard));
        break;
    case Kind::Tx:
        json.insert(QStringLiteral("hex"), hexBytes(bytes));
        break;
    case Kind::WriteFailed:
        // The reason goes in the brackets and the bytes follow it: reason "closed" with bytes 01
        // 02 gives "Not written to the serial port (closed): 01 02".
        json.insert(
            QStringLiteral("text"),
            QStringLiteral("Not written to the serial port (%1): %2").arg(text, hexBytes(bytes)));
        break;
    case Kind::Alarm:
        json.insert(QStringLiteral("kind"), alarmKind);
        json.insert(QStringLiteral("unit"), unit);
        json.insert(QStringLiteral("caption"), caption);
        json.insert(QStringLiteral("text"), text);
        // When it was first raised (before a restart, for one raised again).
        if (raised.isValid())
            json.insert(QStringLiteral("time"), isoTime(raised));
        // Only rule alarms carry id, rule and severity; the id is written as a signed 64-bit
        // number.
        if (alarmKind == QLatin1String("rule")) {
            json.insert(QStringLiteral("id"), static_cast<qint64>(alarmId));
            json.insert(QStringLiteral("rule"), rule);
            json.insert(QStringLiteral("severity"), severity);
            if (escalation)
                json.insert(QStringLiteral("escalation"), true);
        }
        break;
    case Kind::Ack:
        json.insert(QStringLiteral("unit"), unit);
        if (alarmKind == QLatin1String("rule")) {
            json.insert(QStringLiteral("kind"), alarmKind);
            json.insert(QStringLiteral("id"), static_cast<qint64>(alarmId));
            json.insert(QStringLiteral("rule"), rule);
        }
        if (!by.isEmpty())
            json.insert(QStringLiteral("by"), by);
        // When the emergency was raised, and how long it stood open.
        if (raised.isValid()) {
            json.insert(QStringLiteral("raised"), isoTime(raised));
            if (at.isValid())
                json.insert(QStringLiteral("openSeconds"), raised.secsTo(at));
        }
        break;
    case Kind::Notice:
        json.insert(QStringLiteral("caption"), caption);
        json.insert(QStringLiteral("text"), text);
        break;
    case Kind::Message:
        json.insert(QStringLiteral("text"), text);
        break;
    case Kind::Port:
        json.insert(QStringLiteral("state"), state);
        json.insert(QStringLiteral("port"), port);
        break;
    case Kind::Line:
        json.insert(QStringLiteral("state"), state);
        // An empty text is left out.
        if (!text.isEmpty())
            json.insert(QStringLiteral("text"), text);
        break;
    // Carries nothing beyond the event name and operator.
    case Kind::BoardCleared:
        break;
    case Kind::Command:
        json.insert(QStringLiteral("id"), static_cast<qint64>(command.id));
        json.insert(QStringLiteral("unit"), command.unit);
        json.insert(QStringLiteral("kind"), command.kind);
        json.insert(QStringLiteral("state"), CommandStateName(command.state));
        json.insert(QStringLiteral("try"), command.tryNumber);
        json.insert(QStringLiteral("tries"), command.tries);
        // The default of -1 means no report answered, so type is left out.
        if (command.answeredBy >= 0)
            json.insert(QStringLiteral("type"), command.answeredBy);
        // Queued and sent commands get no outcome field.
        if (const QString outcome = CommandOutcome(command); !outcome.isEmpty())
            json.insert(QStringLiteral("outcome"), outcome);
        if (!command.text.isEmpty())
            json.insert(QStringLiteral("text"), command.text);
        break;
    }
    // Added after the kind's own fields, for every kind.
    if (!operatorLogin.isEmpty())
        json.insert(QStringLiteral("operator"), operatorLogin);
    return json;
}

} // namespace mapvale
