#pragma once

#include "map/Projection.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace mapvale {

// What the map knows of each vehicle: where it was last, which way it was
// going, and the state its marker shows. Plain data kept by the vehicle ID,
// updated in constant time per report; the view reads it when it paints.
class MapFleet final : public QObject {
    Q_OBJECT
public:
    enum class State { Normal, Emergency, AntennaFault, Silent, NotHeardThisRun };

    struct Vehicle {
        QString id;
        QString name;
        mercator::LatLon place;
        QPointF world;
        // Course in degrees clockwise from north; none when not moving or
        // unknown.
        std::optional<double> headingDeg;
        qint64 lastHeardMs = 0;
        bool heardThisRun = false;
        bool emergency = false;
        bool antennaFault = false;
        // Marked silent as the board marks it; its next report clears it.
        bool silent = false;
    };

    using QObject::QObject;

    // A position report (or a place taken from history, heardThisRun false).
    void updatePosition(const QString& id, mercator::LatLon place, std::optional<double> headingDeg,
                        qint64 nowMs, bool heardThisRun = true);
    void setName(const QString& id, const QString& name);
    void setEmergency(const QString& id, bool open);
    void setAntennaFault(const QString& id, bool fault);
    void setSilent(const QString& id);
    void clear();

    const Vehicle* find(const QString& id) const;
    const std::vector<Vehicle>& vehicles() const { return m_vehicles; }
    int size() const { return static_cast<int>(m_vehicles.size()); }
    State stateOf(const Vehicle& vehicle) const;

    // The compass point a board row shows ("NE ", "S  ") in degrees.
    static std::optional<double> compassDegrees(const QString& point);

signals:
    // A vehicle's place or state changed.
    void changed(const QString& id);
    void emergencyOpened(const QString& id);

private:
    Vehicle& vehicle(const QString& id);

    std::vector<Vehicle> m_vehicles;
    QHash<QString, int> m_index;
};

// Markers gathered for drawing at one zoom: vehicles whose screen places
// fall into one cell of a grid of cellPixels gather into a cluster with a
// count; alone in its cell a vehicle is its own marker. Vehicles with an
// open emergency never hide in a cluster.
struct MarkerGroup {
    QPointF world;  // the group's place (its first vehicle's, for one)
    int count = 0;  // vehicles in it
    int first = -1; // index into MapFleet::vehicles() of one of them
};
std::vector<MarkerGroup> groupMarkers(const MapFleet& fleet, double zoom, const QRectF& worldView,
                                      double cellPixels, bool cluster);

// Labels in order of priority; a label that would overlap one already placed
// gives way. True for each label that is shown.
std::vector<bool> placeLabels(const std::vector<QRectF>& labels);

// A point of a vehicle's trail.
struct TrailPoint {
    QDateTime time;
    mercator::LatLon place;
};

// Where the map takes the selected vehicle's trail from: the points of a
// vehicle since a time, oldest first.
class TrailSource {
public:
    virtual ~TrailSource() = default;
    virtual QList<TrailPoint> trail(const QString& id, const QDateTime& since) const = 0;
};

// Trails kept in memory for this run from the position reports, at most
// kMaxPointsPerVehicle a vehicle (the oldest go first).
class MemoryTrailSource final : public TrailSource {
public:
    static constexpr int kMaxPointsPerVehicle = 2000;
    void record(const QString& id, const QDateTime& time, mercator::LatLon place);
    QList<TrailPoint> trail(const QString& id, const QDateTime& since) const override;
    // How many points a vehicle has had this run, those dropped included: a
    // reader that remembers it knows how many came since it last looked.
    qint64 recorded(const QString& id) const;
    // A vehicle's newest points kept, at most count of them, oldest first.
    QList<TrailPoint> newest(const QString& id, qint64 count) const;

private:
    struct Track {
        QList<TrailPoint> points;
        qint64 recorded = 0;
    };
    QHash<QString, Track> m_tracks;
};

} // namespace mapvale
