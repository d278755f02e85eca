#pragma once

#include "events/CommandState.h"
#include "events/Report.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace mapvale {

// One thing the console has to tell: every face, the store, the map and the
// broker link take these, in the order the console publishes them, and the
// headless face writes toJson() as one line. One vocabulary for all:
//
//   monitor       a received header (and text line) for the receive monitor
//   board         a vehicle's row: the typed report, its column texts, name
//   silent        a vehicle fell silent
//   tx            bytes written to the serial line
//   write-failed  bytes that could not be written (JSON: an "error" event)
//   alarm         an emergency, antenna fault or rule's alarm raised
//   ack           an emergency or a rule's alarm acknowledged
//   notice, message
//   port          the serial port opened or was lost
//   line          the open line went quiet, or data came again
//   board-cleared
//   command       a change in a command's life
//
// A value with only the fields of its kind filled; the rest stay empty.
struct ConsoleEvent {
    enum class Kind {
        Monitor,
        Board,
        Silent,
        Tx,
        WriteFailed,
        Alarm,
        Ack,
        Notice,
        Message,
        Port,
        Line,
        BoardCleared,
        Command
    };

    Kind kind = Kind::Message;
    // When the console published it (the console clock's local time).
    QDateTime at;
    // The vehicle it is about; empty when none.
    QString unit;

    // board: the report (for a row put back from the last run, a report of
    // its last place alone, or none when no place was kept), the
    // column texts, the roster name, when last heard, the open-emergency
    // mark and the put-back mark.
    std::optional<Report> report;
    QStringList columns;
    QString name;
    QDateTime heard; // also silent: when it was last heard
    bool emergencyOpen = false;
    bool restored = false;

    // alarm: "emergency", "antenna" or "rule"; raised is an emergency's or
    // a rule alarm's first time. ack: "rule" for a rule's alarm, else empty
    // (an emergency).
    QString alarmKind;
    // alarm and ack of a rule's alarm: its id (unique on this console), the
    // rule's name and its severity ("alarm" or "notice").
    quint64 alarmId = 0;
    QString rule;
    QString severity;
    // alarm of a rule: an emergency left unacknowledged too long.
    bool escalation = false;
    QString caption;
    // alarm, notice, message, line (quiet), monitor (the row), write-failed
    // (the reason), port (lost: the reason).
    QString text;
    QDateTime raised;
    // ack: who acknowledged (a console's name; empty for this desk).
    QString by;

    // tx, write-failed
    QByteArray bytes;
    // port: "open" or "lost"; line: "quiet" or "receiving".
    QString state;
    QString port;

    // command
    CommandState command;

    // ack given at this desk, command given at this desk (as it is queued
    // or refused): the login of the operator signed in; empty when nobody
    // is (or it came from elsewhere). JSON: "operator".
    QString operatorLogin;

    QJsonObject toJson() const;
    // The report's fields as a JSON object ("at", "lat", "lon", "speed",
    // "heading", "status", "class", "type", "inputs").
    static QJsonObject reportJson(const Report& report);
    // The report of unit back from reportJson's form; fields that are
    // missing or of the wrong type stay unset.
    static Report reportFromJson(quint16 unit, const QJsonObject& json);
    static QString hexBytes(const QByteArray& bytes);
};

QString ConsoleEventName(ConsoleEvent::Kind kind);

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::ConsoleEvent)
