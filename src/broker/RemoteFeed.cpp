/*
 * Replays console events onto a local Console: board columns, alarms, acknowledgements, notices
 * and board clears are applied through its board and its AlarmCenter. Emergencies acknowledged
 * locally are handed to the AckSender, except those that apply itself causes while replaying an
 * ack event; m_applyingAck suppresses these so a received ack is not sent back.
 */
#include "broker/RemoteFeed.h"

#include "console/Console.h"
#include "rx/AlarmCenter.h"

#include <QJsonArray>

namespace mapvale {

RemoteFeed::RemoteFeed(Console& console, AckSender sendAck, QObject* parent)
    : QObject(parent), m_console(console), m_sendAck(std::move(sendAck)) {
    connect(&m_console.alarms(), &AlarmCenter::emergencyAcknowledged, this,
            [this](const QString& unit) {
                if (!m_applyingAck)
                    m_sendAck(unit);
            });
}

void RemoteFeed::apply(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    const QString unit = event.value(QStringLiteral("unit")).toString();
    AlarmCenter& alarms = m_console.alarms();
    if (name == QLatin1String("board")) {
        QStringList columns;
        for (const QJsonValue& column : event.value(QStringLiteral("columns")).toArray())
            columns.append(column.toString());
        // Columns are joined one per line; an event without columns leaves the board untouched.
        if (!columns.isEmpty())
            m_console.board().UpdateStatusBoard(columns.join(u'\n'), unit);
    } else if (name == QLatin1String("alarm")) {
        if (event.value(QStringLiteral("kind")).toString() == QLatin1String("emergency")) {
            // A repeated emergency for an already open unit is not raised again; antenna alarms
            // have no such check.
            if (!alarms.isEmergencyOpen(unit))
                alarms.EmergencyAlarm(unit);
        } else {
            alarms.AntennaAlarm(unit);
        }
    } else if (name == QLatin1String("ack")) {
        // The flag only covers an emergencyAcknowledged signal emitted while acknowledgeEmergency
        // runs.
        m_applyingAck = true;
        alarms.acknowledgeEmergency(unit);
        m_applyingAck = false;
    } else if (name == QLatin1String("notice")) {
        alarms.ShowOperatorMessage(event.value(QStringLiteral("text")).toString(),
                                   event.value(QStringLiteral("caption")).toString());
    } else if (name == QLatin1String("board-cleared")) {
        m_console.clearBoard();
    }
}

} // namespace mapvale
