/*
 * Writes each event the console publishes as a JSON line, and runs command lines through a table
 * of handlers keyed by name. handleLine parses a line, dispatch finds the handler by "cmd" and
 * runs it, and a returned refusal is written as an error event. Every event goes through
 * emitEvent, which calls the line writer and then emits eventEmitted, so the output and the broker
 * link see the same objects in the same order. The constructor registers quit, help and
 * ack-emergency, then the dispatch and stats commands.
 */
#include "headless/HeadlessFrontEnd.h"

#include "console/Console.h"
#include "headless/DispatchCommands.h"
#include "headless/StatsCommand.h"
#include "rx/AlarmCenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace mapvale {

HeadlessFrontEnd::HeadlessFrontEnd(Console& console, LineWriter writeLine, QObject* parent)
    : QObject(parent), m_console(console), m_writeLine(std::move(writeLine)) {
    // Everything the console tells is one line each, in the console's order.
    connect(&console, &Console::published, this,
            [this](const ConsoleEvent& event) { emitEvent(event.toJson()); });

    registerCommand(QStringLiteral("quit"), [this](const QJsonObject&) -> std::optional<QString> {
        emit quitRequested();
        return std::nullopt;
    });
    registerCommand(QStringLiteral("help"), [this](const QJsonObject&) -> std::optional<QString> {
        // The names are read from the table when help is asked for, so commands registered after
        // construction are listed too. Sorting gives a fixed order, because the hash has none.
        QStringList names = m_commands.keys();
        names.sort();
        emitEvent({{QStringLiteral("event"), QStringLiteral("help")},
                   {QStringLiteral("commands"), QJsonArray::fromStringList(names)},
                   {QStringLiteral("text"),
                    QStringLiteral("one JSON object per line, such as {\"cmd\":\"poll-gps\","
                                   "\"unit\":\"101\"}; docs/headless.md describes each "
                                   "command and its fields")}});
        return std::nullopt;
    });
    registerCommand(QStringLiteral("ack-emergency"),
                    [this](const QJsonObject& command) { return ackEmergency(command); });
    registerDispatchCommands(*this, console);
    registerStatsCommand(*this, console);
}

// A unit made only of spaces is refused as if it were missing. The unit passed on to the alarms is
// the untrimmed text, while the refusal shows it trimmed. Then the desk's own refusal is checked,
// and only after that is an open emergency looked for.
std::optional<QString> HeadlessFrontEnd::ackEmergency(const QJsonObject& command) {
    const QJsonValue unit = command.value(QStringLiteral("unit"));
    if (!unit.isString() || unit.toString().trimmed().isEmpty())
        return QStringLiteral("ack-emergency needs \"unit\" as a string");
    if (const std::optional<QString> refusal = m_console.alarms().deskRefusal())
        return refusal;
    // The "ack" event follows from the acknowledgement itself.
    if (!m_console.alarms().acknowledgeEmergency(unit.toString()))
        return QStringLiteral("no open emergency for unit %1").arg(unit.toString().trimmed());
    return std::nullopt;
}

QString HeadlessFrontEnd::hexBytes(const QByteArray& bytes) {
    return ConsoleEvent::hexBytes(bytes);
}

void HeadlessFrontEnd::registerCommand(const QString& name, CommandHandler handler) {
    m_commands.insert(name, std::move(handler));
}

void HeadlessFrontEnd::emitEvent(const QJsonObject& event) {
    m_writeLine(QJsonDocument(event).toJson(QJsonDocument::Compact));
    emit eventEmitted(event);
}

void HeadlessFrontEnd::error(const QString& text) {
    emitEvent({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("text"), text}});
}

// Blank and whitespace-only lines are skipped without an error event.
void HeadlessFrontEnd::handleLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error(QStringLiteral("not a JSON object; {\"cmd\":\"help\"} lists the commands"));
        return;
    }
    const QJsonObject command = document.object();
    if (const std::optional<QString> refusal = dispatch(command)) {
        // A command this face does not know: the list is one command away.
        if (!m_commands.contains(command.value(QStringLiteral("cmd")).toString()))
            error(*refusal + QStringLiteral("; {\"cmd\":\"help\"} lists the commands"));
        else
            error(*refusal);
    }
}

// Nothing is written from here; the caller decides what to do with a refusal. A "cmd" that is
// present but not a string, such as 5, reads as missing.
std::optional<QString> HeadlessFrontEnd::dispatch(const QJsonObject& command) {
    const QJsonValue name = command.value(QStringLiteral("cmd"));
    if (!name.isString())
        return QStringLiteral("missing \"cmd\"");
    const auto handler = m_commands.constFind(name.toString());
    if (handler == m_commands.constEnd())
        return QStringLiteral("unknown command: %1").arg(name.toString());
    return (*handler)(command);
}

} // namespace mapvale
