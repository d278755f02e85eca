/*
 * Serves a vehicle's map trail from the store's history, joined with the points this run recorded.
 * trail() reuses the held points when the same vehicle is asked from no earlier start. Otherwise
 * load() sends an asynchronous history request and meanwhile falls back to the run's memory.
 * onHistory() replaces the points with the answer's placed reports, and catchUp() appends whatever
 * the run recorded after the request. The mutable members keep this cache across const calls.
 */
#include "app/HistoryTrails.h"

#include "map/Projection.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "store/Store.h"

namespace mapvale {

HistoryTrailSource::HistoryTrailSource(Store& store, const MemoryTrailSource& thisRun,
                                       QObject* parent)
    : QObject(parent), m_store(store), m_thisRun(thisRun) {
    connect(&store, &Store::historyRead, this, &HistoryTrailSource::onHistory);
}

QList<TrailPoint> HistoryTrailSource::trail(const QString& id, const QDateTime& since) const {
    if (!m_store.isOpen())
        return m_thisRun.trail(id, since);
    // A read is needed for a different vehicle, for no trail held yet, or for a window reaching
    // back before m_from; otherwise only the run's newer points are added.
    if (id != m_id || !m_from.isValid() || since < m_from)
        load(id, since);
    else
        catchUp();
    // The window moves on with the clock: points that fell out of it go.
    qsizetype old = 0;
    // Points are oldest first, so counting from the front finds every point older than since; e.g.
    // points at times 3, 5 and 8 with since at 6 drop the first two.
    while (old < m_points.size() && m_points.at(old).time < since)
        ++old;
    if (old > 0)
        m_points.remove(0, old);
    m_from = since;
    return m_points;
}

void HistoryTrailSource::load(const QString& id, const QDateTime& since) const {
    HistoryFilter filter;
    filter.unit = id;
    filter.kind = QStringLiteral("report");
    filter.from = since;
    filter.limit = kMaxPoints;
    // Reports still waiting in the batch go to the worker first, so the
    // answer has them.
    m_request = m_store.requestHistory(filter);
    // This count marks the join: run points up to it are expected in the answer, and later ones
    // are appended by catchUp().
    m_requestSeen = m_thisRun.recorded(id);
    // Until the answer: what this run heard.
    m_points = m_thisRun.trail(id, since);
    m_id = id;
    m_from = since;
    m_seen = m_requestSeen;
    ++m_reads;
}

void HistoryTrailSource::onHistory(quint64 request, const QList<HistoryEvent>& events) {
    // An answer to a request that was superseded by a later load() is dropped.
    if (request != m_request)
        return;
    m_request = 0;
    QList<TrailPoint> points;
    points.reserve(events.size());
    // Newest first from the store; the trail is oldest first.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (it->position && (!m_from.isValid() || it->time >= m_from))
            points.append({it->time, {it->position->latitude, it->position->longitude}});
    }
    m_points = points;
    m_seen = m_requestSeen;
    catchUp();
    emit trailArrived();
}

void HistoryTrailSource::catchUp() const {
    // recorded minus m_seen is how many points the run added since they were last taken; e.g. 40
    // recorded with 37 seen appends the newest 3, then the oldest are trimmed to keep at most
    // kMaxPoints.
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
    MapView* view = panel.view();
    QObject::connect(source, &HistoryTrailSource::trailArrived, view, [view] { view->update(); });
    return source;
}

} // namespace mapvale
