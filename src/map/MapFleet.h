#pragma once

#include "map/Projection.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace mapvale {

// What the map knows of each vehicle: where it was last, which way it was
// going, and the state its marker shows. Plain data kept by the vehicle ID,
// updated in constant time per report; the view reads it when it paints.
class MapFleet final : public QObject {
    Q_OBJECT
public:
    enum class State { Normal, Emergency, AntennaFault, RuleAlarm, Silent, NotHeardThisRun };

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
        // Rule alarms open for the vehicle.
        int ruleAlarms = 0;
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
    // One more (open) or one fewer of the vehicle's rule alarms open.
    void setRuleAlarm(const QString& id, bool open);
    void setSilent(const QString& id);
    void clear();

    const Vehicle* find(const QString& id) const;
    const std::vector<Vehicle>& vehicles() const { return m_vehicles; }
    int size() const { return static_cast<int>(m_vehicles.size()); }
    State stateOf(const Vehicle& vehicle) const;
    // How much a state asks for the dispatcher's eye: an emergency most,
    // then an antenna fault, silence, a vehicle heard, and least a place
    // kept from the last run.
    static int severity(State state);

    // Where names come from: the roster, looked up as the board looks it
    // up, so a name typed in the roster shows at the next paint. Without a
    // source, the name the vehicle's rows carried.
    void setNameSource(std::function<QString(const QString&)> source) {
        m_nameSource = std::move(source);
    }
    QString nameOf(const Vehicle& vehicle) const;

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
    std::function<QString(const QString&)> m_nameSource;
};

// Markers gathered for drawing at one zoom: vehicles whose screen places
// fall into one cell of a grid of cellPixels gather into a cluster with a
// count; alone in its cell a vehicle is its own marker. The vehicles that
// matter most never hide in a cluster: the selected one and every one with
// an open alarm (an emergency or an antenna fault) stand out, drawn after
// every cluster and every other marker, the most severe last.
struct MarkerGroup {
    QPointF world;  // the group's place (its first vehicle's, for one)
    int count = 0;  // vehicles in it
    int first = -1; // index into MapFleet::vehicles() of one of them
    // The most severe state of its vehicles (for one, its own).
    MapFleet::State state = MapFleet::State::Normal;
    // The selected vehicle or one with an open alarm: drawn larger, on top.
    bool standsOut = false;
    // The grid cell a cluster gathers at the zoom it was made for.
    quint64 cell = 0;
};
std::vector<MarkerGroup> groupMarkers(const MapFleet& fleet, double zoom, const QRectF& worldView,
                                      double cellPixels, bool cluster,
                                      const QString& selected = {});
// Whether a vehicle stands out of any cluster.
bool standsOut(const MapFleet::Vehicle& vehicle, const QString& selected);
// The zoom where a cluster made at `zoom` comes apart: the first deeper
// zoom at which its vehicles fall into more than one cell, at most
// noClusterZoom (where nothing clusters).
int splitZoom(const MapFleet& fleet, const MarkerGroup& cluster, int zoom, double cellPixels,
              int noClusterZoom, const QString& selected = {});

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
