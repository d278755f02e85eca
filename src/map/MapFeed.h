#pragma once

#include "map/MapFleet.h"

#include <QObject>

namespace mapvale {

class Console;

// Feeds the map from the console: each board row with a readable location
// moves its vehicle (and adds a point to its trail), open and acknowledged
// emergencies and antenna alarms set its marker's state, and a vehicle the
// vehicle table names gets its name.
class MapFeed final : public QObject {
    Q_OBJECT
public:
    MapFeed(Console& console, MapFleet& fleet, MemoryTrailSource& trails,
            QObject* parent = nullptr);

    // One board row, as BoardModel::rowPut gives it.
    void onRow(const QString& vehicleId, const QStringList& columns);
    // What a row does to the map, without the console: moves the vehicle
    // and adds to its trail. A row put back from the last run (heard false)
    // places the vehicle, faded, and adds nothing to the trail. False when
    // the row has no readable location.
    static bool applyRow(MapFleet& fleet, MemoryTrailSource& trails, const QString& id,
                         const QStringList& columns, qint64 nowMs, const QDateTime& now,
                         bool heard = true);

private:
    Console& m_console;
    MapFleet& m_fleet;
    MemoryTrailSource& m_trails;
};

} // namespace mapvale
