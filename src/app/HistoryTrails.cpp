#include "app/HistoryTrails.h"

#include "board/BoardModel.h"
#include "map/Projection.h"
#include "map/ui/MapPanel.h"
#include "store/Store.h"

#include <QJsonArray>

namespace mapvale {

HistoryTrailSource::HistoryTrailSource(Store& store, const MemoryTrailSource& thisRun,
                                       QObject* parent)
    : QObject(parent), m_store(store), m_thisRun(thisRun) {}

QList<TrailPoint> HistoryTrailSource::trail(const QString& id, const QDateTime& since) const {
    if (!m_store.isOpen())
        return m_thisRun.trail(id, since);
    if (id != m_id || !m_from.isValid() || since < m_from)
        load(id, since);
    else
        catchUp();
    // The window moves on with the clock: points that fell out of it go.
    qsizetype old = 0;
    while (old < m_points.size() && m_points.at(old).time < since)
        ++old;
    if (old > 0)
        m_points.remove(0, old);
    m_from = since;
    return m_points;
}

void HistoryTrailSource::load(const QString& id, const QDateTime& since) const {
    // Reports still waiting in the batch are written, so the read has them.
    m_store.flush();
    HistoryFilter filter;
    filter.unit = id;
    filter.kind = QStringLiteral("report");
    filter.from = since;
    filter.limit = kMaxPoints;
    const QList<HistoryEvent> events = m_store.history(filter);
    m_points.clear();
    m_points.reserve(events.size());
    // Newest first from the store; the trail is oldest first.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        const QJsonArray columns = it->details.value(QStringLiteral("columns")).toArray();
        if (columns.size() <= BoardModel::Location)
            continue;
        if (const auto place = parseBoardLocation(columns.at(BoardModel::Location).toString()))
            m_points.append({it->time, *place});
    }
    m_id = id;
    m_from = since;
    m_seen = m_thisRun.recorded(id);
    ++m_reads;
}

void HistoryTrailSource::catchUp() const {
    const qint64 recorded = m_thisRun.recorded(m_id);
    if (recorded <= m_seen)
        return;
    m_points.append(m_thisRun.newest(m_id, recorded - m_seen));
    m_seen = recorded;
    if (m_points.size() > kMaxPoints)
        m_points.remove(0, m_points.size() - kMaxPoints);
}

HistoryTrailSource* useHistoryTrails(MapPanel& panel, Store& store) {
    auto* source = new HistoryTrailSource(store, panel.trailsOfThisRun(), &panel);
    panel.setTrailSource(source);
    return source;
}

} // namespace mapvale
