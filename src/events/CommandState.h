#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace mapvale {

// Where one command to a vehicle stands. Every command the operator gives
// (a unit command or a text message, from any face) gets an id, counting up
// from 1 for the run, and goes through these states:
//
//   queued -> sent (try n of m) -> answered (by a report of message type 2,
//                                  3 or 5) | not-responding
//   refused (the console's refusal text; nothing was queued)
//
// A command stays "sent" while it is repeated; each repeat is a new change
// with the next try number. A try whose write failed changes the try number
// and says so in text, but not the state: a command is "sent" only once its
// frame has reached the line.
struct CommandState {
    enum class State { Queued, Sent, Answered, NotResponding, Refused };

    quint64 id = 0;
    QString unit; // decimal unit ID; as typed for a refused command
    QString kind; // "horn", "text-4410", ... (CommandKindForMode)
    State state = State::Queued;
    int tryNumber = 0;   // tries made so far, the failed writes included
    int tries = 0;       // tries the command has in all (Retry + 1)
    QDateTime at;        // when this change happened (the clock's local time)
    int answeredBy = -1; // message type of the answering report
    QString text;        // the refusal, or why a try was not written
};

// "queued", "sent", "answered", "not-responding", "refused".
QString CommandStateName(CommandState::State state);

// What became of a command, named for what it is: an answered command was
// "Acknowledged" (message type 2), "Refused by the unit" (type 3, the
// negative acknowledgement) or "Report received" (type 5, or any other
// report: the unit is alive, which is no proof the command arrived); then
// "Not responding", or the console's "Refused". Empty while it is under way.
QString CommandOutcome(const CommandState& command);

// The kinds of command, as the headless face names its commands.
inline const QString kText4410Kind = QStringLiteral("text-4410");
inline const QString kText5510Kind = QStringLiteral("text-5510");
} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::CommandState)
