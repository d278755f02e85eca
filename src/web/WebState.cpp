/*
 * Keeps the newest state a page needs from passing JSON events and rebuilds it as a replayable
 * list. apply() routes each event by its "event" name into rows and silent markers by unit, open
 * alarms under alarmKey with a list holding their raise order, and the last port, line and broker
 * events. snapshot() emits them all behind a reset.
 */
#include "web/WebState.h"

namespace mapvale {

QString WebState::alarmKey(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name != QLatin1String("alarm") && name != QLatin1String("ack"))
        return {};
    QString kind = event.value(QStringLiteral("kind")).toString();
    // An acknowledgement without a kind is an emergency's.
    if (kind.isEmpty())
        kind = QStringLiteral("emergency");
    if (kind == QLatin1String("rule"))
        return kind + u'/' + QString::number(event.value(QStringLiteral("id")).toInteger());
    return kind + u'/' + event.value(QStringLiteral("unit")).toString();
}

void WebState::apply(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name == QLatin1String("board")) {
        const QString unit = event.value(QStringLiteral("unit")).toString();
        m_rows.insert(unit, event);
        // A fresh row ends that unit's silence. A silent event for a unit with no row is ignored,
        // so silence never outlives its row.
        m_silent.remove(unit);
    } else if (name == QLatin1String("silent")) {
        const QString unit = event.value(QStringLiteral("unit")).toString();
        if (m_rows.contains(unit))
            m_silent.insert(unit, event);
    } else if (name == QLatin1String("board-cleared")) {
        m_rows.clear();
        m_silent.clear();
    } else if (name == QLatin1String("alarm")) {
        const QString key = alarmKey(event);
        // A repeated alarm replaces its content but keeps its first place in the order.
        if (!m_alarms.contains(key))
            m_alarmOrder.append(key);
        m_alarms.insert(key, event);
    } else if (name == QLatin1String("ack")) {
        const QString key = alarmKey(event);
        if (m_alarms.remove(key))
            m_alarmOrder.removeOne(key);
    } else if (name == QLatin1String("port")) {
        m_port = event;
    } else if (name == QLatin1String("line")) {
        m_line = event;
    } else if (name == QLatin1String("broker")) {
        m_broker = event;
    }
}

QList<QJsonObject> WebState::snapshot() const {
    QList<QJsonObject> events;
    events.reserve(m_rows.size() + m_silent.size() + m_alarmOrder.size() + 4);
    // The reset comes first so a page replaying the list starts empty. The reserve's 4 counts this
    // event and the three link states.
    events.append(QJsonObject{{QStringLiteral("event"), QStringLiteral("board-cleared")}});
    for (const QJsonObject& row : m_rows)
        events.append(row);
    for (const QJsonObject& silent : m_silent)
        events.append(silent);
    for (const QJsonObject* state : {&m_port, &m_line, &m_broker})
        if (!state->isEmpty())
            events.append(*state);
    for (const QString& key : m_alarmOrder)
        events.append(m_alarms.value(key));
    return events;
}

} // namespace mapvale
