/*
 * Routes console events onto the map fleet and the trail store. Board rows that carry a position
 * move their vehicle through applyPosition. Alarms and acknowledgements set or clear marker flags
 * by alarm kind, and silent events grey a vehicle. The clock gives a monotonic time for last-heard
 * and a wall time for trail points. Fleet setters other than updatePosition ignore unknown IDs, so
 * a vehicle reaches the map only once a row with a place arrives.
 */
#include "map/MapFeed.h"

#include "core/Clock.h"
#include "map/Projection.h"

namespace mapvale {

MapFeed::MapFeed(Clock& clock, MapFleet& fleet, MemoryTrailSource& trails, QObject* parent)
    : QObject(parent), m_clock(clock), m_fleet(fleet), m_trails(trails) {}

void MapFeed::applyPosition(MapFleet& fleet, MemoryTrailSource& trails, const QString& id,
                            const GeoPoint& place, std::optional<double> speedMph,
                            const QString& heading, qint64 nowMs, const QDateTime& now,
                            bool heard) {
    const mercator::LatLon latLon{place.latitude, place.longitude};
    // No arrow when standing.
    const bool moving = speedMph && *speedMph > 0.5;
    // With speed 0.4 the heading is dropped even if it reads "NE"; with speed 5 and "NE" it
    // becomes 45 degrees. An absent speed also counts as standing.
    const auto degrees = moving ? MapFleet::compassDegrees(heading) : std::nullopt;
    fleet.updatePosition(id, latLon, degrees, nowMs, heard);
    if (heard)
        trails.record(id, now, latLon);
}

void MapFeed::onEvent(const ConsoleEvent& event) {
    using Kind = ConsoleEvent::Kind;
    // Trimmed so the ID matches the one onRow stores.
    const QString unit = event.unit.trimmed();
    switch (event.kind) {
    case Kind::Board:
        onRow(event);
        break;
    case Kind::Alarm:
        // Any alarm kind other than "emergency" or "rule", an empty one included, is taken as an
        // antenna fault.
        if (event.alarmKind == QLatin1String("emergency"))
            m_fleet.setEmergency(unit, true);
        else if (event.alarmKind == QLatin1String("rule"))
            m_fleet.setRuleAlarm(unit, true);
        else
            m_fleet.setAntennaFault(unit, true);
        break;
    case Kind::Ack:
        // An acknowledgement of anything but a rule alarm clears the emergency. Antenna faults are
        // not cleared here; a heard position clears them in updatePosition.
        if (event.alarmKind == QLatin1String("rule"))
            m_fleet.setRuleAlarm(unit, false);
        else
            m_fleet.setEmergency(unit, false);
        break;
    case Kind::Silent:
        // Grey when the board marks the vehicle silent (after the console's
        // silent time), until its next report.
        m_fleet.setSilent(unit);
        break;
    default:
        break;
    }
}

void MapFeed::onRow(const ConsoleEvent& event) {
    const QString id = event.unit.trimmed();
    // Taken before applyPosition, which creates the vehicle, so the name and the open emergency
    // below are applied only with its first place.
    const bool known = m_fleet.find(id) != nullptr;
    const bool heard = !event.restored;
    std::optional<GeoPoint> place;
    std::optional<double> speed;
    QString heading;
    // A row put back from the last run carries a report of its last place alone.
    if (event.report) {
        place = event.report->position;
        speed = event.report->speedMph;
        heading = event.report->heading;
    }
    // A row without a report or without a position changes nothing, not even the vehicle's name.
    if (!place)
        return;
    applyPosition(m_fleet, m_trails, id, *place, speed, heading, m_clock.monotonicMs(),
                  m_clock.currentDateTime(), heard);
    if (!known) {
        if (!event.name.isEmpty())
            m_fleet.setName(id, event.name);
        // An emergency opened before the vehicle's first place reached the map.
        if (event.emergencyOpen)
            m_fleet.setEmergency(id, true);
    }
}

} // namespace mapvale
