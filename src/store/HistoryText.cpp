/*
 * Turns history events into the text a dispatcher reads: one sentence per event, a multi-line
 * details text, and CSV rows for export. sentence() picks a helper by the event's kind, and that
 * helper builds its words from the typed fields and from values in the recorded details. details()
 * and historyCsvLine() both start from that sentence and add the event's raw fields. place() and
 * duration() are shared formatters used by the sentences and the details text. The only state kept
 * is the caption table, built once on first use.
 */
#include "store/HistoryText.h"

#include "board/VehicleCsv.h"
#include "events/CommandState.h"
#include "tx/CommandKinds.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace mapvale {

namespace {

// Exact length of the international mile in km; speedMph times this gives km/h.
constexpr double kKmPerMile = 1.609344;

// A missing key, or a value that is not a string, gives an empty string, which the callers treat
// as not recorded.
QString detailText(const QJsonObject& details, const char* key) {
    return details.value(QLatin1String(key)).toString();
}

// "2024-05-01 14:02:10" from an ISO time; only the time when it is the day
// of the event.
QString shortTime(const QString& iso, const QDateTime& eventTime) {
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // A text that does not parse is shown as it stands rather than dropped.
    if (!time.isValid())
        return iso;
    // A time in UTC or with an offset is moved to local time before its date is compared, so a
    // report heard at 14:02:10 on the event's day reads "14:02:10" and one from the day before
    // keeps its date.
    if (time.timeSpec() != Qt::LocalTime)
        time = time.toLocalTime();
    return time.date() == eventTime.date() ? time.toString(QStringLiteral("HH:mm:ss"))
                                           : time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString reportSentence(const HistoryEvent& event) {
    QString status = event.status.trimmed();
    // A row kept without its report: only the board's texts are known.
    const QJsonArray columns = event.details.value(QStringLiteral("columns")).toArray();
    // Column 3 is read as the status, and column 9 below as the place, each only when the row is
    // long enough to have it.
    if (status.isEmpty() && columns.size() > 3)
        status = columns.at(3).toString().trimmed();
    // With neither a status nor a column text, the sentence starts with "Report".
    QString line = status.isEmpty() ? QStringLiteral("Report") : status;
    if (event.position) {
        line += QStringLiteral(" at ") + HistoryText::place(*event.position);
    } else if (columns.size() > 9 && !columns.at(9).toString().trimmed().isEmpty()) {
        line += QStringLiteral(" at ") + columns.at(9).toString().trimmed();
    }
    if (event.speedMph) {
        // 25.5 mph × 1.609344 = 41.04, which rounds to 41 km/h. 0.3 mph rounds to 0 and reads
        // "stopped", and then the heading is left out.
        const long kmh = std::lround(*event.speedMph * kKmPerMile);
        line += kmh == 0 ? QStringLiteral(", stopped") : QStringLiteral(", %1 km/h").arg(kmh);
        const QString heading = event.heading.trimmed();
        if (kmh != 0 && !heading.isEmpty())
            line += u' ' + heading;
    }
    return line;
}

QString commandSentence(const HistoryEvent& event) {
    const QJsonObject& d = event.details;
    const QString what = CommandKindCaption(detailText(d, "kind"));
    const QString state = detailText(d, "state");
    // A missing try or tries reads as 0, so a record without them prints "try 0 of 0".
    const int tryNumber = d.value(QStringLiteral("try")).toInt();
    const int tries = d.value(QStringLiteral("tries")).toInt();
    const QString note = detailText(d, "text");
    if (state == u"queued")
        return QStringLiteral("%1 queued").arg(what);
    if (state == u"sent") {
        QString line = QStringLiteral("%1 sent, try %2 of %3").arg(what).arg(tryNumber).arg(tries);
        // A note recorded with a sent command is shown as the reason the frame was not written.
        if (!note.isEmpty())
            line += QStringLiteral(": not written (%1)").arg(note);
        return line;
    }
    if (state == u"answered") {
        // Only the state and the answering type are filled in for CommandOutcome to word the
        // answer; a missing type becomes -1.
        CommandState answered;
        answered.state = CommandState::State::Answered;
        answered.answeredBy = d.value(QStringLiteral("type")).toInt(-1);
        return QStringLiteral("%1: %2 after try %3 of %4")
            .arg(what, CommandOutcome(answered))
            .arg(tryNumber)
            .arg(tries);
    }
    // For this state the last try number is printed as the count of tries made.
    if (state == u"not-responding")
        return QStringLiteral("%1: not responding after %2 tries").arg(what).arg(tryNumber);
    if (state == u"refused")
        return QStringLiteral("%1 refused by the console: %2").arg(what, note);
    // A state not matched above is printed as recorded.
    return QStringLiteral("%1: %2").arg(what, state);
}

QString portSentence(const HistoryEvent& event) {
    const QString port = detailText(event.details, "port");
    const QString state = detailText(event.details, "state");
    if (state == u"open")
        return QStringLiteral("Serial port %1 opened").arg(port);
    if (state == u"lost") {
        const QString reason = detailText(event.details, "reason");
        return reason.isEmpty() ? QStringLiteral("Serial port %1 lost").arg(port)
                                : QStringLiteral("Serial port %1 lost: %2").arg(port, reason);
    }
    // Port states other than open and lost are printed as recorded.
    return QStringLiteral("Serial port %1: %2").arg(port, state);
}

QString ackSentence(const HistoryEvent& event) {
    QString by = detailText(event.details, "by");
    if (by.isEmpty())
        by = QStringLiteral("this console");
    QString line = QStringLiteral("Emergency acknowledged by %1").arg(by);
    // Any number may be read back from a database; a span of thousands of
    // years is none the console wrote.
    const double open = event.details.value(QStringLiteral("openSeconds")).toDouble(-1.0);
    if (open >= 0.0 && open < 1e11)
        line += QStringLiteral(" after ") + HistoryText::duration(static_cast<qint64>(open));
    return line;
}

} // namespace

QString HistoryText::place(const GeoPoint& point) {
    // Rounded as a whole to hundredths of a minute, so 59.999′ is the next
    // degree and never "60.00′".
    const auto part = [](double degrees, QChar positive, QChar negative) {
        // Degrees times 6000 gives hundredths of a minute: 39.7427 gives 238456, which is 39° and
        // 4456 hundredths, printed "44.56" at width 5 with leading zeros (4.5′ prints "04.50").
        // The letter follows the sign, but a value that rounds to zero always takes the positive
        // letter, so a tiny negative never reads "S0°00.00′".
        const qint64 hundredths = std::llround(std::fabs(degrees) * 6000.0);
        return QStringLiteral("%1%2°%3′")
            .arg(hundredths == 0 || degrees >= 0 ? positive : negative)
            .arg(hundredths / 6000)
            .arg(static_cast<double>(hundredths % 6000) / 100.0, 5, 'f', 2, QLatin1Char('0'));
    };
    return part(point.latitude, u'N', u'S') + u' ' + part(point.longitude, u'E', u'W');
}

QString HistoryText::duration(qint64 seconds) {
    // A negative span is shown as "0 s".
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600) {
        const qint64 rest = seconds % 60;
        return rest == 0 ? QStringLiteral("%1 min").arg(seconds / 60)
                         : QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(rest);
    }
    // From an hour upward the seconds are dropped: 3661 reads "1 h 1 min" and 3600 reads "1 h",
    // while 130 reads "2 min 10 s" and 120 reads "2 min".
    const qint64 minutes = (seconds % 3600) / 60;
    return minutes == 0 ? QStringLiteral("%1 h").arg(seconds / 3600)
                        : QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(minutes);
}

QString HistoryText::frameHex(const QByteArray& raw) {
    // Bytes are spaced and upper-cased; an empty frame gives an empty string.
    return QString::fromLatin1(raw.toHex(' ').toUpper());
}

QString HistoryText::kindCaption(const QString& kind) {
    // Built once, on the first call; the details text and the CSV rows take their kind names from
    // here.
    static const QHash<QString, QString> captions{
        {QStringLiteral("report"), QStringLiteral("Report")},
        {QStringLiteral("frame"), QStringLiteral("Other frame")},
        {QStringLiteral("board-cleared"), QStringLiteral("Board cleared")},
        {QStringLiteral("tx"), QStringLiteral("Frame sent")},
        {QStringLiteral("command"), QStringLiteral("Command")},
        {QStringLiteral("port"), QStringLiteral("Serial port")},
        {QStringLiteral("silent"), QStringLiteral("Silent")},
        {QStringLiteral("message"), QStringLiteral("Console message")},
        {QStringLiteral("notice"), QStringLiteral("Notice")},
        {QStringLiteral("antenna"), QStringLiteral("Antenna fault")},
        {QStringLiteral("emergency"), QStringLiteral("Emergency")},
        {QStringLiteral("ack"), QStringLiteral("Acknowledged")},
    };
    // An unknown kind is returned unchanged as its own caption.
    return captions.value(kind, kind);
}

// An emergency without a position still gets a sentence.
QString HistoryText::sentence(const HistoryEvent& event) {
    const QString& kind = event.kind;
    const QJsonObject& d = event.details;
    if (kind == u"report")
        return reportSentence(event);
    if (kind == u"emergency")
        return event.position ? QStringLiteral("EMERGENCY raised at %1").arg(place(*event.position))
                              : QStringLiteral("EMERGENCY raised; no position known");
    if (kind == u"ack")
        return ackSentence(event);
    if (kind == u"command")
        return commandSentence(event);
    if (kind == u"antenna")
        return QStringLiteral("GPS antenna disconnected or faulty: check the antenna is connected "
                              "to the unit");
    if (kind == u"silent") {
        const QString heard = detailText(d, "heard");
        return heard.isEmpty()
                   ? QStringLiteral("Not heard for the silent time")
                   : QStringLiteral("Not heard since %1").arg(shortTime(heard, event.time));
    }
    if (kind == u"port")
        return portSentence(event);
    if (kind == u"tx") {
        // Counts the bytes that the recorded hex decodes to; fromHex skips any character that is
        // not a hex digit, such as the spaces frameHex puts in.
        const qsizetype bytes = QByteArray::fromHex(detailText(d, "hex").toLatin1()).size();
        return QStringLiteral("Frame of %1 bytes sent to the radio").arg(bytes);
    }
    // Here the size comes from the raw frame kept with the event, not from a recorded hex text.
    if (kind == u"frame")
        return QStringLiteral("Frame of %1 bytes received that put no row on the board")
            .arg(event.raw.size());
    if (kind == u"board-cleared")
        return QStringLiteral("Status board cleared");
    if (kind == u"message")
        return detailText(d, "text");
    if (kind == u"notice") {
        const QString caption = detailText(d, "caption");
        const QString said = detailText(d, "text").simplified();
        return caption.isEmpty() ? said : QStringLiteral("%1: %2").arg(caption, said);
    }
    // A kind this console does not know (a newer one's): what it said, if
    // anything.
    const QString said = detailText(d, "text");
    // With a text, the raw kind is printed rather than its caption. Without one, kindCaption()
    // gives back the kind itself, because every kind it knows is handled above.
    return said.isEmpty() ? kindCaption(kind) : QStringLiteral("%1: %2").arg(kind, said);
}

QString HistoryText::details(const HistoryEvent& event) {
    QStringList lines;
    // The sentence heads the text. Time and kind always follow; every other line appears only when
    // its field is set.
    lines << sentence(event);
    lines << QStringLiteral("Time: %1")
                 .arg(event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    if (!event.unit.isEmpty())
        lines << QStringLiteral("Vehicle: %1").arg(event.unit);
    lines << QStringLiteral("Kind: %1 (%2)").arg(kindCaption(event.kind), event.kind);
    if (!event.status.isEmpty())
        lines << QStringLiteral("Status: %1").arg(event.status);
    if (event.position)
        lines << QStringLiteral("Position: %1 (%2, %3)")
                     .arg(place(*event.position))
                     .arg(event.position->latitude, 0, 'f', 6)
                     .arg(event.position->longitude, 0, 'f', 6);
    if (event.speedMph)
        lines << QStringLiteral("Speed: %1 mph (%2 km/h)")
                     .arg(*event.speedMph, 0, 'f', 1)
                     .arg(*event.speedMph * kKmPerMile, 0, 'f', 1);
    if (!event.heading.trimmed().isEmpty())
        lines << QStringLiteral("Heading: %1").arg(event.heading.trimmed());
    if (!event.details.isEmpty())
        lines << QStringLiteral("Recorded: %1")
                     .arg(QString::fromUtf8(
                         QJsonDocument(event.details).toJson(QJsonDocument::Compact)));
    if (!event.raw.isEmpty()) {
        lines << QStringLiteral("Frame: %1").arg(frameHex(event.raw));
        QString printable;
        // Whether char is signed or not, bytes below 0x20 and from 0x7F up print as '.', so the
        // line keeps one character per byte.
        for (const char c : event.raw)
            printable += c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : QChar(u'.');
        lines << QStringLiteral("Frame text: %1").arg(printable);
    }
    return lines.join(u'\n');
}

// These eleven column names must stay in the order in which historyCsvLine() writes its fields;
// each row ends in CRLF.
QByteArray historyCsvHeader() {
    return QByteArrayLiteral("Time,Vehicle,Kind,Event,Latitude,Longitude,Speed (mph),Heading,"
                             "Status,Details,Frame\r\n");
}

QByteArray historyCsvLine(const HistoryEvent& event) {
    // An absent value leaves its cell empty rather than 0; coordinates keep six decimals and speed
    // keeps one.
    const auto number = [](const std::optional<double>& value, int decimals) {
        return value ? QString::number(*value, 'f', decimals) : QString();
    };
    const QStringList fields{
        event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
        event.unit,
        HistoryText::kindCaption(event.kind),
        HistoryText::sentence(event),
        number(event.position ? std::optional(event.position->latitude) : std::nullopt, 6),
        number(event.position ? std::optional(event.position->longitude) : std::nullopt, 6),
        number(event.speedMph, 1),
        event.heading.trimmed(),
        event.status,
        event.details.isEmpty()
            ? QString()
            : QString::fromUtf8(QJsonDocument(event.details).toJson(QJsonDocument::Compact)),
        HistoryText::frameHex(event.raw),
    };
    QStringList safe;
    // Every field goes through spreadsheetSafeCsvField before the comma join, and the row is
    // encoded as UTF-8.
    for (const QString& field : fields)
        safe << spreadsheetSafeCsvField(field);
    return (safe.join(u',') + QStringLiteral("\r\n")).toUtf8();
}

} // namespace mapvale
