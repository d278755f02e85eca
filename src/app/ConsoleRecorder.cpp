/*
 * Turns a console's activity into records in its store. The constructor fills the vehicle table
 * from the store's roster, then becomes the table's observer and listens to the console, its alarm
 * center and the store. The raw bytes of each received frame are held from frameArrived until
 * frameRouted; if no board row was published in between, they are written as a "frame" event.
 * onEvent maps each published console event to a history kind or a store call. While m_quiet is
 * set, during restore or quietly, board rows, alarms and acknowledgements raised again are
 * skipped, because the store already holds them.
 */
#include "app/ConsoleRecorder.h"

#include "console/Console.h"
#include "events/CommandState.h"
#include "rx/AlarmCenter.h"
#include "store/Store.h"

#include <QJsonArray>

namespace mapvale {

namespace {

// What an acknowledgement keeps: who (another console's name; this one when
// none), when the emergency was raised and how long it stood open.
QJsonObject ackDetails(const ConsoleEvent& event) {
    // Starts from the event's own JSON, less its name and unit (the record carries the unit
    // separately), so every other key the event has is kept.
    QJsonObject details = event.toJson();
    details.remove(QStringLiteral("event"));
    details.remove(QStringLiteral("unit"));
    if (!details.contains(QStringLiteral("by")))
        details.insert(QStringLiteral("by"), QStringLiteral("this console"));
    return details;
}

QByteArray frameRaw(const RxFrame& frame) {
    QByteArray bytes;
    // Index 0 of the header is skipped: a header of 4 entries gives 3 bytes, then the frame's text
    // follows.
    for (std::size_t i = 1; i < frame.RxHeader.size(); ++i)
        bytes.append(static_cast<char>(frame.RxHeader[i]));
    bytes.append(frame.text);
    return bytes;
}

} // namespace

ConsoleRecorder::ConsoleRecorder(Console& console, Store& store, QObject* parent)
    : QObject(parent), m_console(console), m_store(store) {
    // The roster is loaded before this recorder observes the table, so adding the stored vehicles
    // is not reported back to the store as changes.
    loadRoster();
    console.vehicles().setObserver(this);

    // An antenna fault stays open in the store until it leaves the list.
    connect(&console.alarms(), &AlarmCenter::antennaFaultAcknowledged, this,
            [this](const QString& unit, const QDateTime& raised) {
                // One time is taken for both openSeconds and the store call so the two agree; with
                // an invalid raised time only "by" is kept.
                const QDateTime at = now();
                QJsonObject details{{QStringLiteral("by"), QStringLiteral("this console")}};
                if (raised.isValid()) {
                    details.insert(QStringLiteral("raised"), raised.toString(Qt::ISODate));
                    details.insert(QStringLiteral("openSeconds"), raised.secsTo(at));
                }
                m_store.antennaFaultAcknowledged(unit, at, details);
            });
    connect(&console.alarms(), &AlarmCenter::antennaFaultCleared, this,
            [this](const QString& unit) { m_store.antennaFaultCleared(unit, now()); });
    // Starts a new frame: onEvent's board case sets m_framePutRow if a row follows before
    // frameRouted.
    connect(&console, &Console::frameArrived, this, [this](const RxFrame& frame) {
        m_frameRaw = frameRaw(frame);
        m_framePutRow = false;
    });
    connect(&console, &Console::frameRouted, this, [this] {
        // A frame that put no row on the board (a position, a bad frame).
        if (!m_framePutRow && !m_frameRaw.isEmpty()) {
            HistoryEvent event;
            event.time = now();
            event.kind = QStringLiteral("frame");
            event.raw = m_frameRaw;
            m_store.record(event);
        }
        // Cleared so a later board row or emergency outside any frame does not take this frame's
        // bytes.
        m_frameRaw.clear();
    });
    connect(&console, &Console::published, this, &ConsoleRecorder::onEvent);
    // Told from here, on this thread, when the store's answer comes back.
    connect(&store, &Store::writingFailed, this, [this](const QString& why) {
        // The message gives the file and reason, then what the store kept meanwhile, then the
        // advice, with a space only when there is advice.
        const QString todo = Store::whatToDo(why);
        m_console.showMessage(QStringLiteral("History is not being written to %1 (%2). ")
                                  .arg(m_store.filePath(), why) +
                              m_store.keptMeanwhile() + (todo.isEmpty() ? QString() : u' ' + todo));
    });
    connect(&store, &Store::writingResumed, this, [this] {
        m_console.showMessage(
            QStringLiteral("History is written again to %1.").arg(m_store.filePath()));
    });
}

ConsoleRecorder::~ConsoleRecorder() {
    // Detached before flushing so no table callback reaches a recorder being destroyed.
    m_console.vehicles().setObserver(nullptr);
    m_store.flush();
}

QDateTime ConsoleRecorder::now() const {
    // Every record time comes from the console's clock, so whatever clock the console was given
    // sets them all.
    return m_console.clock().currentDateTime();
}

void ConsoleRecorder::loadRoster() {
    VehicleTable& table = m_console.vehicles();
    // Every vehicle of the roster is offered in the vehicle choosers.
    for (int type = 1; type <= VehicleTable::kTypeCount; ++type)
        table.SetVehicleTypeFlag(type, 1);
    for (const RosterEntry& row : m_store.roster()) {
        // A roster row without a type is added as "Type 1".
        table.AddVehicle({row.id, row.name, row.icon,
                          row.type.isEmpty() ? QStringLiteral("Type 1") : row.type,
                          row.lastLocation, row.lastStatus, row.lastInputs});
    }
}

void ConsoleRecorder::restoreBoard() {
    // Restored rows publish board events; the flag keeps onEvent from writing them again as new
    // reports.
    m_quiet = true;
    for (const RosterEntry& row : m_store.roster()) {
        if (!row.lastRow.isEmpty())
            m_console.board().restoreRow(row.id, row.lastRow, row.lastHeard, row.lastPosition);
    }
    m_quiet = false;
}

void ConsoleRecorder::restore() {
    restoreBoard();
    // The store holds them open already: raising them again writes nothing.
    m_quiet = true;
    // Open emergencies and antenna faults are raised again with their stored raised times, after
    // the board rows are back.
    for (const OpenEmergency& open : m_store.openEmergencies())
        m_console.alarms().reraiseEmergency(open.unit, open.raised);
    for (const OpenEmergency& open : m_store.openAntennaFaults())
        m_console.alarms().reraiseAntennaFault(open.unit, open.raised);
    m_quiet = false;
}

void ConsoleRecorder::quietly(const std::function<void()>& raise) {
    m_quiet = true;
    raise();
    m_quiet = false;
}

void ConsoleRecorder::record(const QDateTime& time, const QString& unit, const QString& kind,
                             const QJsonObject& details) {
    m_store.record(time, unit, kind, details);
}

void ConsoleRecorder::vehicleChanged(const VehicleTable::Vehicle& vehicle) {
    // An existing roster row is kept so its last-state fields survive; only id, name, icon and
    // type are replaced, and an unknown vehicle starts from an empty entry.
    std::optional<RosterEntry> row = m_store.vehicle(vehicle.id);
    RosterEntry entry = row.value_or(RosterEntry{});
    entry.id = vehicle.id;
    entry.name = vehicle.name;
    entry.icon = vehicle.icon;
    entry.type = vehicle.type;
    m_store.saveVehicle(entry);
}

void ConsoleRecorder::vehicleRemoved(const QString& vehicleId) {
    m_store.removeVehicle(vehicleId);
}

void ConsoleRecorder::lastStateChanged(const VehicleTable::Vehicle& vehicle) {
    m_store.noteLastState(vehicle.id, vehicle.lastLocation, vehicle.lastInputs,
                          vehicle.lastStatusText);
}

void ConsoleRecorder::onEvent(const ConsoleEvent& event) {
    using Kind = ConsoleEvent::Kind;
    switch (event.kind) {
    case Kind::Board: {
        // Skipped for rows being put back, whether by restoreBoard or marked restored by the
        // board.
        if (m_quiet || event.restored)
            return;
        // The heard time falls back to now when the event carries none.
        const QDateTime heard = event.heard.isValid() ? event.heard : now();
        // Marks the current frame so frameRouted does not also write it as a bare "frame" event.
        m_framePutRow = true;
        HistoryEvent recorded;
        recorded.time = now();
        recorded.unit = event.unit;
        recorded.kind = QStringLiteral("report");
        // With a report, its fields fill the record; "at" and "inputs" are added only when the
        // report has them.
        if (const std::optional<Report>& report = event.report) {
            recorded.position = report->position;
            recorded.speedMph = report->speedMph;
            recorded.heading = report->heading;
            recorded.status = report->status;
            recorded.raw = report->raw;
            recorded.details = {{QStringLiteral("class"), report->messageClass},
                                {QStringLiteral("type"), report->messageType}};
            if (report->at.isValid())
                recorded.details.insert(QStringLiteral("at"),
                                        report->at.toUTC().toString(Qt::ISODateWithMs));
            if (report->inputs)
                recorded.details.insert(QStringLiteral("inputs"), *report->inputs);
        } else {
            // A row with no report behind it: only its texts are known.
            recorded.details = {
                {QStringLiteral("columns"), QJsonArray::fromStringList(event.columns)}};
            // Without a report, the raw bytes are those of the frame being routed, empty outside
            // one.
            recorded.raw = m_frameRaw;
        }
        // The roster's last-heard state is updated before the history record is written.
        m_store.noteHeard(event.unit, heard, event.columns, recorded.position);
        m_store.record(recorded);
        return;
    }
    case Kind::BoardCleared:
        record(now(), QString(), QStringLiteral("board-cleared"), {});
        return;
    case Kind::Tx:
        record(now(), QString(), QStringLiteral("tx"),
               {{QStringLiteral("hex"), ConsoleEvent::hexBytes(event.bytes)}});
        return;
    case Kind::Command: {
        // Every change of a command's life: queued, each try, its outcome.
        const CommandState& change = event.command;
        QJsonObject details{{QStringLiteral("id"), static_cast<qint64>(change.id)},
                            {QStringLiteral("kind"), change.kind},
                            {QStringLiteral("state"), CommandStateName(change.state)},
                            {QStringLiteral("try"), change.tryNumber},
                            {QStringLiteral("tries"), change.tries}};
        // A negative answeredBy is left out of the details.
        if (change.answeredBy >= 0)
            details.insert(QStringLiteral("type"), change.answeredBy);
        if (!change.text.isEmpty())
            details.insert(QStringLiteral("text"), change.text);
        if (!event.operatorLogin.isEmpty())
            details.insert(QStringLiteral("operator"), event.operatorLogin);
        // The command's own time is preferred, so a try or outcome is recorded when it happened.
        record(change.at.isValid() ? change.at : now(), change.unit, QStringLiteral("command"),
               details);
        return;
    }
    case Kind::Port: {
        QJsonObject details{{QStringLiteral("state"), event.state},
                            {QStringLiteral("port"), event.port}};
        // Only a lost port carries a reason.
        if (event.state == QLatin1String("lost"))
            details.insert(QStringLiteral("reason"), event.text);
        record(now(), QString(), QStringLiteral("port"), details);
        return;
    }
    case Kind::Silent:
        record(now(), event.unit, QStringLiteral("silent"),
               {{QStringLiteral("heard"), event.heard.toString(Qt::ISODate)}});
        return;
    case Kind::Message:
        record(now(), QString(), QStringLiteral("message"), {{QStringLiteral("text"), event.text}});
        return;
    case Kind::Notice:
        record(now(), QString(), QStringLiteral("notice"),
               {{QStringLiteral("caption"), event.caption}, {QStringLiteral("text"), event.text}});
        return;
    case Kind::Alarm:
        // Alarms raised again by restore are not written a second time.
        if (m_quiet)
            return; // raised again at start-up: the store holds it open
        if (event.alarmKind == QLatin1String("rule")) {
            QJsonObject details{{QStringLiteral("id"), static_cast<qint64>(event.alarmId)},
                                {QStringLiteral("rule"), event.rule},
                                {QStringLiteral("text"), event.text},
                                {QStringLiteral("severity"), event.severity}};
            if (event.escalation)
                details.insert(QStringLiteral("escalation"), true);
            // The history record and the store's open rule alarm get the same raised time and
            // details.
            const QDateTime raised = event.raised.isValid() ? event.raised : now();
            record(raised, event.unit, QStringLiteral("rule-alarm"), details);
            m_store.ruleAlarmRaised({event.alarmId, event.unit, event.rule, raised, details});
        } else if (event.alarmKind == QLatin1String("antenna")) {
            record(now(), event.unit, QStringLiteral("antenna"),
                   {{QStringLiteral("text"), event.text}});
            // The raised time for the store is taken from the alarm center, not from the event.
            m_store.antennaFaultRaised(event.unit,
                                       m_console.alarms().antennaFaultRaisedAt(event.unit));
        } else {
            // Shown and sounding by now; handed to the store to be
            // committed, durably, as soon as its worker can.
            HistoryEvent raised;
            // An emergency takes the current frame's raw bytes, empty if it was not raised while a
            // frame was routed.
            raised.time = event.raised.isValid() ? event.raised : now();
            raised.unit = event.unit;
            raised.raw = m_frameRaw;
            // Where the vehicle was last placed (an emergency report
            // itself may carry no place).
            if (const std::optional<RosterEntry> known = m_store.vehicle(event.unit))
                raised.position = known->lastPosition;
            m_store.emergencyRaised(raised);
        }
        return;
    case Kind::Ack:
        if (m_quiet)
            return;
        // A rule acknowledgement goes to history and closes the rule alarm by id with the same
        // "by"; any other acknowledgement goes only to emergencyAcknowledged.
        if (event.alarmKind == QLatin1String("rule")) {
            const QJsonObject details = ackDetails(event);
            record(now(), event.unit, QStringLiteral("rule-ack"), details);
            m_store.ruleAlarmAcknowledged(event.alarmId, now(),
                                          details.value(QStringLiteral("by")).toString());
        } else {
            m_store.emergencyAcknowledged(event.unit, now(), ackDetails(event));
        }
        return;
    // These kinds are not recorded.
    case Kind::Monitor:
    case Kind::WriteFailed:
    case Kind::Line:
        return;
    }
}

} // namespace mapvale
