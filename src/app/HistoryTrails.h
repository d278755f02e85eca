#pragma once

#include "map/MapFleet.h"
#include "store/Store.h"

#include <QObject>

namespace mapvale {

class MapPanel;

// The selected vehicle's trail from the history: the vehicle's "report"
// events since the time asked for, placed by their stored latitude and
// longitude (a report without a place is left out), then the points this
// run's feed has added since the history was read.
//
// The map asks for the trail on every paint and every tooltip, so the
// history is asked only when another vehicle is asked for or the trail must
// reach further back than what is held; a read takes at most the newest
// kMaxPoints reports through the events' (unit, time) index, on the store's
// worker. Until its answer comes the trail is this run's memory; when it
// comes, trailArrived() asks the map to draw again. Reports still waiting in
// the store's batch are handed to the worker before the read, so the
// history and this run's points join with no gap and nothing twice: every
// point the run had when the read was asked for is in the answer, every
// later one is taken from the run's memory. Without an open database the
// trail is the run's memory alone.
class HistoryTrailSource final : public QObject, public TrailSource {
    Q_OBJECT
public:
    static constexpr int kMaxPoints = MemoryTrailSource::kMaxPointsPerVehicle;

    HistoryTrailSource(Store& store, const MemoryTrailSource& thisRun, QObject* parent = nullptr);

    QList<TrailPoint> trail(const QString& id, const QDateTime& since) const override;
    // How many times the history has been asked.
    int reads() const { return m_reads; }
    // True while an answer is awaited.
    bool isReading() const { return m_request != 0; }

signals:
    // The history's answer is in: the trail is to be drawn again.
    void trailArrived();

private:
    void load(const QString& id, const QDateTime& since) const;
    void catchUp() const;
    void onHistory(quint64 request, const QList<HistoryEvent>& events);

    Store& m_store;
    const MemoryTrailSource& m_thisRun;
    // The trail held: one vehicle's points from m_from on, oldest first, and
    // how many points the run had recorded for it when they were last taken.
    mutable QString m_id;
    mutable QDateTime m_from;
    mutable QList<TrailPoint> m_points;
    mutable qint64 m_seen = 0;
    mutable int m_reads = 0;
    // The read awaited (0: none) and how many points the run had when it
    // was asked.
    mutable quint64 m_request = 0;
    mutable qint64 m_requestSeen = 0;
};

// Gives the map its trails from the store's history (the panel owns the
// source). The store must outlive the panel.
HistoryTrailSource* useHistoryTrails(MapPanel& panel, Store& store);

} // namespace mapvale
