/*
 * Turns one headless JSON event into a single line for people by matching its "event" name against
 * a fixed set of formats. Each format reads string fields through field(), and any free text that
 * may hold line breaks goes through oneLine() so the event never spans two lines. Monitor events
 * give an empty string. Any name not matched falls through to the name followed by the whole event
 * as compact JSON, so nothing is silently lost.
 */
#include "headless/ReadableEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace mapvale {

namespace {

// A missing field, or one that is not a string, reads as an empty string, so every format below
// copes with absent fields.
QString field(const QJsonObject& event, const char* name) {
    return event.value(QLatin1String(name)).toString();
}

// Line breaks inside a text become " / ", so that one event stays one line.
QString oneLine(QString text) {
    // The CRLF pair must be replaced before lone breaks, or it would turn into two separators;
    // "a\r\nb" becomes "a / b", not "a /  / b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    text.replace(u'\n', QStringLiteral(" / "));
    text.replace(u'\r', QStringLiteral(" / "));
    return text;
}

QString boardLine(const QJsonObject& event) {
    const QJsonArray columns = event.value(QStringLiteral("columns")).toArray();
    // Vehicle ID, Time, Date, Event / Status, Location, Speed.
    static constexpr int kShown[] = {0, 1, 2, 3, 9, 10};
    QStringList parts;
    // A short columns array reads as undefined past its end, so missing columns are skipped just
    // like blank ones.
    for (const int column : kShown) {
        const QString text = columns.at(column).toString().trimmed();
        if (!text.isEmpty())
            parts << text;
    }
    // When the vehicle ID column is blank, or every shown column is, the event's "unit" goes in
    // front so the line still names the vehicle; columns blank but for "Status 2" with unit 1234
    // give "board 1234  Status 2".
    if (parts.isEmpty() || columns.at(0).toString().trimmed().isEmpty())
        parts.prepend(field(event, "unit"));
    return QStringLiteral("board ") + parts.join(QStringLiteral("  "));
}

QString captioned(const QString& label, const QJsonObject& event) {
    const QString caption = field(event, "caption");
    const QString text = oneLine(field(event, "text"));
    // Without a caption the text stands alone after the label; with one it reads "caption: text".
    // Only the text is flattened, the caption is used as given.
    return label + QStringLiteral("  ") +
           (caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
}

} // namespace

QString readableEventLine(const QJsonObject& event) {
    const QString name = field(event, "event");
    if (name == QLatin1String("monitor"))
        return {};
    if (name == QLatin1String("board"))
        return boardLine(event);
    if (name == QLatin1String("alarm"))
        return captioned(QStringLiteral("alarm"), event);
    if (name == QLatin1String("notice"))
        return captioned(QStringLiteral("notice"), event);
    if (name == QLatin1String("ack"))
        return QStringLiteral("ack  emergency of %1 acknowledged").arg(field(event, "unit"));
    if (name == QLatin1String("message") || name == QLatin1String("error"))
        return name + QStringLiteral("  ") + oneLine(field(event, "text"));
    if (name == QLatin1String("tx"))
        return QStringLiteral("tx  ") + field(event, "hex");
    if (name == QLatin1String("port"))
        return QStringLiteral("port  %1 %2").arg(field(event, "state"), field(event, "port"));
    // Counts that are absent or not numbers read as 0, so a partial event still prints a full
    // sentence.
    if (name == QLatin1String("dropped"))
        return QStringLiteral("dropped  %1 monitor rows, %2 errors and %3 board rows while nobody "
                              "read")
            .arg(event.value(QStringLiteral("monitor")).toInteger())
            .arg(event.value(QStringLiteral("error")).toInteger())
            .arg(event.value(QStringLiteral("board")).toInteger());
    if (name == QLatin1String("command")) {
        QString line = QStringLiteral("command %1  %2 %3  %4")
                           .arg(event.value(QStringLiteral("id")).toInteger())
                           .arg(field(event, "kind"), field(event, "unit"), field(event, "state"));
        // A missing or zero "try" reads as 0, so the retry suffix appears only for a positive try;
        // try 2 with tries 3 gives " (try 2 of 3)", and a missing "tries" prints 0.
        const qint64 tryNumber = event.value(QStringLiteral("try")).toInteger();
        if (tryNumber > 0)
            line += QStringLiteral(" (try %1 of %2)")
                        .arg(tryNumber)
                        .arg(event.value(QStringLiteral("tries")).toInteger());
        // Presence is tested rather than the value, so a message type of 0 is still shown.
        if (event.contains(QStringLiteral("type")))
            line += QStringLiteral(" by message type %1")
                        .arg(event.value(QStringLiteral("type")).toInteger());
        if (!field(event, "text").isEmpty())
            line += QStringLiteral(": ") + oneLine(field(event, "text"));
        return line;
    }
    if (name == QLatin1String("help")) {
        QStringList commands;
        // Entries that are not strings become empty names in the joined list.
        for (const QJsonValue& command : event.value(QStringLiteral("commands")).toArray())
            commands << command.toString();
        return QStringLiteral("help  commands: %1; %2")
            .arg(commands.join(QStringLiteral(", ")), field(event, "text"));
    }
    // Any state other than "quiet" is taken as data flowing again, and its text is not shown.
    if (name == QLatin1String("line"))
        return field(event, "state") == QLatin1String("quiet")
                   ? QStringLiteral("line  ") + oneLine(field(event, "text"))
                   : QStringLiteral("line  data received again");
    if (name == QLatin1String("board-cleared"))
        return QStringLiteral("board cleared");
    // Unknown event names keep every field, so a new event kind is readable before it has a format
    // of its own.
    return name + QStringLiteral("  ") +
           QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

} // namespace mapvale
