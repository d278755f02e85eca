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
    connect(&console.monitor(), &MonitorModel::rowAdded, this, [this](const QString& row) {
        emitEvent(
            {{QStringLiteral("event"), QStringLiteral("monitor")}, {QStringLiteral("row"), row}});
    });
    connect(&console.board(), &BoardModel::rowPut, this,
            [this](const QString& unit, const QStringList& columns) {
                const BoardModel& board = m_console.board();
                const VehicleTable::Vehicle* vehicle = m_console.vehicles().vehicle(unit);
                QJsonObject event{{QStringLiteral("event"), QStringLiteral("board")},
                                  {QStringLiteral("unit"), unit},
                                  {QStringLiteral("name"), vehicle ? vehicle->name : QString()},
                                  {QStringLiteral("columns"), QJsonArray::fromStringList(columns)}};
                if (const QDateTime heard = board.lastHeard(unit); heard.isValid())
                    event.insert(QStringLiteral("heard"), heard.toString(Qt::ISODate));
                // The row of a vehicle whose emergency is open stays marked
                // until it is acknowledged, whatever the row says.
                if (board.isEmergencyOpen(unit))
                    event.insert(QStringLiteral("emergency"), true);
                // A row put back at start-up, not heard since.
                if (board.isNotHeardSinceStart(unit))
                    event.insert(QStringLiteral("restored"), true);
                emitEvent(event);
            });
    connect(&console.silence(), &SilenceWatch::vehicleSilent, this,
            [this](const QString& unit, const QDateTime& heard) {
                emitEvent({{QStringLiteral("event"), QStringLiteral("silent")},
                           {QStringLiteral("unit"), unit},
                           {QStringLiteral("heard"), heard.toString(Qt::ISODate)}});
            });
    connect(&console, &Console::bytesWritten, this, [this](const QByteArray& bytes) {
        emitEvent({{QStringLiteral("event"), QStringLiteral("tx")},
                   {QStringLiteral("hex"), hexBytes(bytes)}});
    });
    connect(&console, &Console::writeFailed, this,
            [this](const QByteArray& bytes, const QString& reason) {
                error(QStringLiteral("Not written to the serial port (%1): %2")
                          .arg(reason, hexBytes(bytes)));
            });
    connect(&console, &Console::portOpened, this, [this](const QString& device) {
        emitEvent({{QStringLiteral("event"), QStringLiteral("port")},
                   {QStringLiteral("state"), QStringLiteral("open")},
                   {QStringLiteral("port"), device}});
    });
    connect(&console, &Console::portFailed, this, [this](const QString& device, const QString&) {
        emitEvent({{QStringLiteral("event"), QStringLiteral("port")},
                   {QStringLiteral("state"), QStringLiteral("lost")},
                   {QStringLiteral("port"), device}});
    });

    // An open line that has gone quiet (a loose cable, a dead interface
    // unit), and the data that ends the quiet; a lost port says so itself.
    connect(&console, &Console::silenceHintChanged, this, [this](const QString& hint) {
        if (!hint.isEmpty())
            emitEvent({{QStringLiteral("event"), QStringLiteral("line")},
                       {QStringLiteral("state"), QStringLiteral("quiet")},
                       {QStringLiteral("text"), hint}});
        else if (m_console.portState() == Console::PortState::Open)
            emitEvent({{QStringLiteral("event"), QStringLiteral("line")},
                       {QStringLiteral("state"), QStringLiteral("receiving")}});
    });

    connect(&console, &Console::commandChanged, this, &HeadlessFrontEnd::commandChanged);

    connect(&console.alarms(), &AlarmCenter::emergencyAcknowledged, this,
            [this](const QString& unit) {
                emitEvent({{QStringLiteral("event"), QStringLiteral("ack")},
                           {QStringLiteral("unit"), unit}});
            });

    registerCommand(QStringLiteral("quit"), [this](const QJsonObject&) -> std::optional<QString> {
        emit quitRequested();
        return std::nullopt;
    });
    registerCommand(QStringLiteral("help"), [this](const QJsonObject&) -> std::optional<QString> {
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

std::optional<QString> HeadlessFrontEnd::ackEmergency(const QJsonObject& command) {
    const QJsonValue unit = command.value(QStringLiteral("unit"));
    if (!unit.isString() || unit.toString().trimmed().isEmpty())
        return QStringLiteral("ack-emergency needs \"unit\" as a string");
    // The "ack" event follows from the acknowledgement itself.
    if (!m_console.alarms().acknowledgeEmergency(unit.toString()))
        return QStringLiteral("no open emergency for unit %1").arg(unit.toString().trimmed());
    return std::nullopt;
}

void HeadlessFrontEnd::commandChanged(const CommandState& change) {
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("command")},
                      {QStringLiteral("id"), static_cast<qint64>(change.id)},
                      {QStringLiteral("unit"), change.unit},
                      {QStringLiteral("kind"), change.kind},
                      {QStringLiteral("state"), CommandStateName(change.state)},
                      {QStringLiteral("try"), change.tryNumber},
                      {QStringLiteral("tries"), change.tries}};
    if (change.answeredBy >= 0)
        event.insert(QStringLiteral("type"), change.answeredBy);
    if (!change.text.isEmpty())
        event.insert(QStringLiteral("text"), change.text);
    emitEvent(event);
}

QString HeadlessFrontEnd::hexBytes(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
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

std::optional<QString> HeadlessFrontEnd::dispatch(const QJsonObject& command) {
    const QJsonValue name = command.value(QStringLiteral("cmd"));
    if (!name.isString())
        return QStringLiteral("missing \"cmd\"");
    const auto handler = m_commands.constFind(name.toString());
    if (handler == m_commands.constEnd())
        return QStringLiteral("unknown command: %1").arg(name.toString());
    return (*handler)(command);
}

void HeadlessFrontEnd::showMessage(const QString& text) {
    emitEvent(
        {{QStringLiteral("event"), QStringLiteral("message")}, {QStringLiteral("text"), text}});
}

void HeadlessFrontEnd::showNotice(const QString& caption, const QString& text) {
    emitEvent({{QStringLiteral("event"), QStringLiteral("notice")},
               {QStringLiteral("caption"), caption},
               {QStringLiteral("text"), text}});
}

void HeadlessFrontEnd::raiseEmergency(const QString& unit, const QString& caption,
                                      const QString& text) {
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("alarm")},
                      {QStringLiteral("kind"), QStringLiteral("emergency")},
                      {QStringLiteral("unit"), unit},
                      {QStringLiteral("caption"), caption},
                      {QStringLiteral("text"), text}};
    // When it was first raised (before a restart, for one raised again).
    if (const QDateTime raised = m_console.alarms().emergencyRaisedAt(unit); raised.isValid())
        event.insert(QStringLiteral("time"), raised.toString(Qt::ISODate));
    emitEvent(event);
}

void HeadlessFrontEnd::raiseAntennaAlarm(const QString& unit, const QString& caption,
                                         const QString& text) {
    emitEvent({{QStringLiteral("event"), QStringLiteral("alarm")},
               {QStringLiteral("kind"), QStringLiteral("antenna")},
               {QStringLiteral("unit"), unit},
               {QStringLiteral("caption"), caption},
               {QStringLiteral("text"), text}});
}

} // namespace mapvale
