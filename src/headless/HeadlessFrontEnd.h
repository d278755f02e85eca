#pragma once

#include "events/ConsoleEvent.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <optional>

namespace mapvale {

class Console;

// The console without windows: every event the console publishes
// (events/ConsoleEvent.h) becomes one JSON object per output line, and commands arrive as one JSON
// object per input line. Every command's fields are checked here; a line that is not a JSON object,
// names an unknown command or carries a bad field gets an error event and changes nothing.
//
// Output events:
//   {"event":"monitor","row":"8A 01 2C 50 00 40 "}
//   {"event":"board","unit":"1234","name":"Truck 12","columns":[11 strings],
//    "heard":"2026-03-14T10:00:00"}   ("emergency":true while the unit's
//    emergency is open; "restored":true for a row put back at start-up and
//    not heard since)
//   {"event":"silent","unit":"1234","heard":ISO}   (once, when it goes silent)
//   {"event":"tx","hex":"01 18 12 34 40 00 00"}
//   {"event":"alarm","kind":"emergency"|"antenna","unit":..,"caption":..,"text":..}
//    (an emergency also carries "time", when it was first raised)
//   {"event":"ack","unit":"1234"}   (an emergency was acknowledged, by any face)
//   {"event":"notice","caption":..,"text":..}
//   {"event":"message","text":..}
//   {"event":"error","text":..}   (a refused command, or a write that failed)
//   {"event":"port","state":"open"|"lost","port":"/dev/ttyUSB0"}
//   {"event":"board-cleared"}
//   {"event":"dropped","monitor":120,"board":0}  (lines left out while standard
//                                  output was not read; see OutputBuffer.h)
//   {"event":"command","id":7,"unit":"101","kind":"horn","state":"sent","try":1,"tries":2}
//     (every change of a command's life; "type" when answered, "text" when
//     refused or a try was not written)
//   {"event":"help","commands":[names],"text":..}   (the answer to "help")
//
// Commands:
//   {"cmd":"quit"}
//   {"cmd":"help"}   lists the commands
//   {"cmd":"ack-emergency","unit":"1234"}
//   the Dispatch commands and "raw" of headless/DispatchCommands.h
class HeadlessFrontEnd final : public QObject {
    Q_OBJECT
public:
    // A command handler returns an error text to refuse the command.
    using CommandHandler = std::function<std::optional<QString>(const QJsonObject&)>;
    using LineWriter = std::function<void(const QByteArray& line)>;

    HeadlessFrontEnd(Console& console, LineWriter writeLine, QObject* parent = nullptr);

    // Adds a command; a later registration of the same name replaces it.
    void registerCommand(const QString& name, CommandHandler handler);
    // Handles one input line (without its line end).
    void handleLine(const QByteArray& line);
    // Runs one command object as handleLine would, without writing its
    // refusal: the refusal text, or nothing when the command was taken.
    std::optional<QString> dispatch(const QJsonObject& command);
    // Writes one event object as a line.
    void emitEvent(const QJsonObject& event);

    static QString hexBytes(const QByteArray& bytes);

signals:
    void quitRequested();
    // Every event, as it is written (the broker link publishes from here).
    void eventEmitted(const QJsonObject& event);

private:
    void error(const QString& text);
    std::optional<QString> ackEmergency(const QJsonObject& command);

    Console& m_console;
    LineWriter m_writeLine;
    QHash<QString, CommandHandler> m_commands;
};

} // namespace mapvale
