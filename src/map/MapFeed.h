#pragma once

#include "events/ConsoleEvent.h"
#include "map/MapFleet.h"

#include <QObject>

namespace mapvale {

class Clock;

// Feeds the map from the console's events: each report with a position
// moves its vehicle (and adds a point to its trail), open and acknowledged
// emergencies and antenna alarms set its marker's state, silence greys it,
// and a vehicle's roster name comes with its rows.
class MapFeed final : public QObject {
    Q_OBJECT
public:
    MapFeed(Clock& clock, MapFleet& fleet, MemoryTrailSource& trails, QObject* parent = nullptr);

    void onEvent(const ConsoleEvent& event);
    // What a position does to the map: moves the vehicle and adds to its
    // trail. A row put back from the last run (heard false) places the
    // vehicle, faded, and adds nothing to the trail.
    static void applyPosition(MapFleet& fleet, MemoryTrailSource& trails, const QString& id,
                              const GeoPoint& place, std::optional<double> speedMph,
                              const QString& heading, qint64 nowMs, const QDateTime& now,
                              bool heard = true);

private:
    void onRow(const ConsoleEvent& event);

    Clock& m_clock;
    MapFleet& m_fleet;
    MemoryTrailSource& m_trails;
};

} // namespace mapvale
