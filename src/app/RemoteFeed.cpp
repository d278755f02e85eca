/*
 * Turns a remote console's JSON events into changes on the local Console. apply() dispatches on
 * the "event" name to the vehicle table, status board, alarm center, command-state report or rule
 * book. Acknowledgements go both ways and share m_applyingAck. While apply() closes an alarm
 * because another console acknowledged it, or a handler reopens one whose acknowledgement could
 * not be sent, the flag is set so the AlarmCenter handlers made in the constructor do not send it
 * on. Areas are matched to rule-book ids through m_areaKeys, and area and rule events are handled
 * only after setRuleBook() has given a book.
 */
#include "app/RemoteFeed.h"

#include "app/RuleWiring.h"
#include "board/VehicleId.h"
#include "board/VehicleTable.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "events/CommandState.h"
#include "rules/RuleBook.h"
#include "rx/AlarmCenter.h"

#include <QJsonArray>

namespace mapvale {

namespace {

// The radio console's command-state event as the state it was made from;
// none for a state name this console does not know.
std::optional<CommandState> commandStateOf(const QJsonObject& event, const QDateTime& now) {
    using State = CommandState::State;
    const QString name = event.value(QStringLiteral("state")).toString();
    std::optional<State> state;
    // Each known state's name is compared with the event's; when none matches, state stays empty
    // and the event is dropped.
    for (State known :
         {State::Queued, State::Sent, State::Answered, State::NotResponding, State::Refused})
        if (CommandStateName(known) == name)
            state = known;
    // A missing or non-numeric id reads as -1 and drops the event; an id of 7 becomes change.id 7.
    const double id = event.value(QStringLiteral("id")).toDouble(-1);
    if (!state || id < 0)
        return std::nullopt;
    CommandState change;
    change.id = static_cast<quint64>(id);
    change.unit = event.value(QStringLiteral("unit")).toString();
    change.kind = event.value(QStringLiteral("kind")).toString();
    change.state = *state;
    change.tryNumber = event.value(QStringLiteral("try")).toInt();
    change.tries = event.value(QStringLiteral("tries")).toInt();
    // The time is when this console took the event, not a time carried in it.
    change.at = now;
    // A missing type becomes -1.
    change.answeredBy = event.value(QStringLiteral("type")).toInt(-1);
    change.text = event.value(QStringLiteral("text")).toString();
    return change;
}

} // namespace

void RemoteFeed::applyName(const QString& unit, const QString& name) {
    // The radio console's roster name, into this console's vehicle table:
    // the board, the alarm list and the map take it from there.
    VehicleTable& vehicles = m_console.vehicles();
    const VehicleTable::Vehicle* known = vehicles.vehicle(unit);
    // Nothing changes when the known vehicle already has this name, or when an unknown vehicle
    // would get an empty name; an unknown vehicle with a name is added.
    if (known ? known->name == name : name.isEmpty())
        return;
    // Starting from the known entry keeps its other fields; only id and name are set here.
    VehicleTable::Vehicle vehicle = known ? *known : VehicleTable::Vehicle{};
    vehicle.id = unit;
    vehicle.name = name;
    vehicles.updateVehicle(vehicle);
}

RemoteFeed::RemoteFeed(Console& console, AckSender sendAck, QObject* parent)
    : QObject(parent), m_console(console), m_sendAck(std::move(sendAck)) {
    // An emergency acknowledged here is sent on with ruleAlarm 0. While m_applyingAck is set, the
    // acknowledgement came from the radio console through apply(), or it is this handler's own
    // reopening, so nothing is sent.
    connect(&m_console.alarms(), &AlarmCenter::emergencyAcknowledged, this,
            [this](const QString& unit, const QString&, const QDateTime& raised) {
                if (m_applyingAck)
                    return;
                // An empty result means it was sent, and the local close stands.
                const std::optional<QString> refused = m_sendAck(unit, 0);
                if (!refused)
                    return;
                // The flag is set around the reopen, so any acknowledgement signal the reopen
                // leads to is not sent on again.
                m_applyingAck = true;
                m_console.alarms().reraiseEmergency(unit, raised);
                m_applyingAck = false;
                m_console.showMessage(
                    QStringLiteral("The acknowledgement of %1's emergency could not be sent to "
                                   "the radio console (%2). It stays open here and there: "
                                   "acknowledge it again once the link is back.")
                        .arg(unit, *refused));
            });
    // The same holds for a rule's alarm, sent with its id; a failed send raises the same listed
    // alarm again.
    connect(&m_console.alarms(), &AlarmCenter::ruleAlarmAcknowledged, this,
            [this](const ListedRuleAlarm& alarm, const QString&) {
                if (m_applyingAck)
                    return;
                const std::optional<QString> refused = m_sendAck(alarm.unit, alarm.id);
                if (!refused)
                    return;
                m_applyingAck = true;
                m_console.alarms().raiseRuleAlarm(alarm);
                m_applyingAck = false;
                m_console.showMessage(
                    QStringLiteral("The acknowledgement of \"%1\" could not be sent to the radio "
                                   "console (%2). It stays open here and there: acknowledge it "
                                   "again once the link is back.")
                        .arg(alarm.text, *refused));
            });
}

void RemoteFeed::applyArea(const QJsonObject& event) {
    const QString key = event.value(QStringLiteral("key")).toString();
    // A removed area is found by its broker key. A key that was never stored takes an empty id and
    // removes nothing.
    if (event.value(QStringLiteral("state")).toString() == QLatin1String("removed")) {
        const QString id = m_areaKeys.take(key);
        if (!id.isEmpty())
            m_rules->removeArea(id);
        return;
    }
    QString why;
    const std::optional<Area> area =
        RuleWiring::areaFrom(event.value(QStringLiteral("area")).toObject(), &why);
    // An area that cannot be read from the event is dropped.
    if (!area)
        return;
    const QString id = m_rules->putArea(*area);
    // An empty id from putArea leaves the key unrecorded, so a later removal of that key does
    // nothing.
    if (!id.isEmpty())
        m_areaKeys.insert(key, id);
}

void RemoteFeed::apply(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    // Without a rule book, "area" and "rules" events fall through and match none of the branches
    // below.
    if (m_rules && name == QLatin1String("area")) {
        applyArea(event);
        return;
    }
    if (m_rules && name == QLatin1String("rules")) {
        // Rules that fail to parse are skipped. The whole rule list is then replaced, and the
        // current areas are kept.
        QList<Rule> rules;
        for (const QJsonValue& json : event.value(QStringLiteral("rules")).toArray())
            if (std::optional<Rule> rule = Rule::fromJson(json.toObject()))
                rules.append(*rule);
        m_rules->replaceAll(m_rules->areas(), rules);
        return;
    }
    const QString unit = event.value(QStringLiteral("unit")).toString();
    AlarmCenter& alarms = m_console.alarms();
    if (name == QLatin1String("board")) {
        // The row's identity is the unit the message names (the broker
        // reader has checked that its first column says the same); the
        // typed values come with it.
        QStringList columns;
        for (const QJsonValue& column : event.value(QStringLiteral("columns")).toArray())
            columns.append(column.toString());
        // Only a vehicle ID as the radio console writes it names a vehicle.
        const std::optional<quint16> number = parseVehicleId(unit);
        // The unit must print back unchanged from its number: "42" passes. A unit such as "042"
        // fails even if it parses to 42, because 42 prints as "42". A row with no columns changes
        // nothing.
        if (!columns.isEmpty() && number && unit == QString::number(*number)) {
            applyName(unit, event.value(QStringLiteral("name")).toString());
            const Report report = ConsoleEvent::reportFromJson(
                *number, event.value(QStringLiteral("report")).toObject());
            m_console.board().UpdateStatusBoard(report, columns);
        }
    } else if (name == QLatin1String("alarm") &&
               event.value(QStringLiteral("kind")).toString() == QLatin1String("rule")) {
        // A time that cannot be read falls back to this console's clock.
        const QDateTime raised =
            QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODate);
        // Any severity other than "notice", including a missing one, is passed as true; "notice"
        // is passed as false.
        alarms.raiseRuleAlarm(
            {static_cast<quint64>(event.value(QStringLiteral("id")).toInteger()), unit,
             event.value(QStringLiteral("rule")).toString(),
             event.value(QStringLiteral("text")).toString(),
             event.value(QStringLiteral("severity")).toString() != QLatin1String("notice"),
             event.value(QStringLiteral("escalation")).toBool(),
             raised.isValid() ? raised.toLocalTime() : m_console.clock().currentDateTime()});
    } else if (name == QLatin1String("ack") &&
               event.value(QStringLiteral("kind")).toString() == QLatin1String("rule")) {
        // The flag keeps the acknowledgement signal this raises from being sent back to the radio
        // console.
        m_applyingAck = true;
        alarms.acknowledgeRuleAlarm(
            static_cast<quint64>(event.value(QStringLiteral("id")).toInteger()),
            event.value(QStringLiteral("by")).toString());
        m_applyingAck = false;
    } else if (name == QLatin1String("alarm")) {
        if (event.value(QStringLiteral("kind")).toString() == QLatin1String("emergency")) {
            // Raised here (window, sound, list) with the time it was first
            // raised on the radio console, not the time it arrived: one
            // raised while the broker was away, or before this console
            // joined, shows when it happened.
            const QDateTime raised =
                QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODate);
            // An emergency already open here is left as it is, so a repeated event keeps its first
            // time.
            if (alarms.isEmergencyOpen(unit))
                return;
            if (raised.isValid())
                alarms.reraiseEmergency(unit, raised.toLocalTime());
            else
                alarms.EmergencyAlarm(unit);
        } else {
            // Any other alarm kind, including a missing one, is taken as an antenna alarm.
            alarms.AntennaAlarm(unit);
        }
    } else if (name == QLatin1String("ack")) {
        // As with rule alarms, an acknowledgement from another console closes the emergency here
        // without being sent back.
        m_applyingAck = true;
        alarms.acknowledgeEmergency(unit, event.value(QStringLiteral("by")).toString());
        m_applyingAck = false;
    } else if (name == QLatin1String("notice")) {
        alarms.ShowOperatorMessage(event.value(QStringLiteral("text")).toString(),
                                   event.value(QStringLiteral("caption")).toString());
    } else if (name == QLatin1String("command")) {
        // Events with an unknown state or no usable id are dropped without a message.
        if (const std::optional<CommandState> change =
                commandStateOf(event, m_console.clock().currentDateTime()))
            m_console.reportCommandState(*change);
    } else if (name == QLatin1String("board-cleared")) {
        m_console.clearBoard();
    }
}

} // namespace mapvale
