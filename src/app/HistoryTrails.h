#pragma once

#include "map/MapFleet.h"

#include <QObject>

namespace mapvale {

class MapPanel;
class Store;

// The selected vehicle's trail from the history: the vehicle's "report"
// events since the time asked for, placed by their board location (a row
// without a readable one is left out), then the points this run's feed has
// added since the history was read.
//
// The map asks for the trail on every paint and every tooltip, so the
// database is read only when another vehicle is asked for or the trail must
// reach further back than what is held; a read takes at most the newest
// kMaxPoints reports through the events' (unit, time) index. Reports still
// waiting in the store's batch are written before the read, so the history
// and this run's points join with no gap and nothing twice: every point the
// run had by then is in the read, every later one is taken from the run's
// memory as it comes. Without an open database the trail is the run's
// memory alone.
class HistoryTrailSource final : public QObject, public TrailSource {
    Q_OBJECT
public:
    static constexpr int kMaxPoints = MemoryTrailSource::kMaxPointsPerVehicle;

    HistoryTrailSource(Store& store, const MemoryTrailSource& thisRun, QObject* parent = nullptr);

    QList<TrailPoint> trail(const QString& id, const QDateTime& since) const override;
    // How many times the history has been read.
    int reads() const { return m_reads; }

private:
    void load(const QString& id, const QDateTime& since) const;
    void catchUp() const;

    Store& m_store;
    const MemoryTrailSource& m_thisRun;
    // The trail held: one vehicle's points from m_from on, oldest first, and
    // how many points the run had recorded for it when they were last taken.
    mutable QString m_id;
    mutable QDateTime m_from;
    mutable QList<TrailPoint> m_points;
    mutable qint64 m_seen = 0;
    mutable int m_reads = 0;
};

// Gives the map its trails from the store's history (the panel owns the
// source). The store must outlive the panel.
HistoryTrailSource* useHistoryTrails(MapPanel& panel, Store& store);

} // namespace mapvale
