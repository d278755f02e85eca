#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace mapvale {

// What a page needs to catch up, kept from the console's events as they
// pass (the headless face's JSON vocabulary): the board's rows, which of
// them have fallen silent since, the open alarms in the order they were raised, and the last word
// on the serial port, the line and the broker. A page that connects (or connects again) gets
// snapshot(), then the live events; applying the snapshot's events from an empty page gives the
// state applying every event would have.
class WebState {
public:
    void apply(const QJsonObject& event);
    // {"event":"board-cleared"} first, then the rows by unit, the silent
    // events of rows not heard since, the port, line and broker events, and
    // the open alarms, oldest first.
    QList<QJsonObject> snapshot() const;

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int alarmCount() const { return static_cast<int>(m_alarmOrder.size()); }

    // The key an alarm or its acknowledgement is kept under:
    // "emergency/101", "antenna/101", "rule/7"; empty for other events.
    static QString alarmKey(const QJsonObject& event);

private:
    QMap<QString, QJsonObject> m_rows;   // by unit
    QMap<QString, QJsonObject> m_silent; // by unit
    QHash<QString, QJsonObject> m_alarms;
    QList<QString> m_alarmOrder;
    QJsonObject m_port;
    QJsonObject m_line;
    QJsonObject m_broker;
};

} // namespace mapvale
