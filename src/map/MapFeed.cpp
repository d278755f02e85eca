#include "map/MapFeed.h"

#include "console/Console.h"
#include "rx/AlarmCenter.h"

namespace mapvale {

MapFeed::MapFeed(Console& console, MapFleet& fleet, MemoryTrailSource& trails, QObject* parent)
    : QObject(parent), m_console(console), m_fleet(fleet), m_trails(trails) {
    connect(&console.board(), &BoardModel::rowPut, this, &MapFeed::onRow);
    connect(&console.alarms(), &AlarmCenter::emergencyRaised, this,
            [this](const QString& unit) { m_fleet.setEmergency(unit.trimmed(), true); });
    connect(&console.alarms(), &AlarmCenter::emergencyAcknowledged, this,
            [this](const QString& unit) { m_fleet.setEmergency(unit.trimmed(), false); });
    connect(&console.alarms(), &AlarmCenter::antennaAlarmRaised, this,
            [this](const QString& unit) { m_fleet.setAntennaFault(unit.trimmed(), true); });
}

void MapFeed::onRow(const QString& vehicleId, const QStringList& columns) {
    if (columns.size() <= BoardModel::Speed)
        return;
    const auto place = parseBoardLocation(columns[BoardModel::Location]);
    if (!place)
        return;
    const QString id = vehicleId.trimmed();
    // "NE  11.5": the compass point, then the speed; no arrow when standing.
    const QString speedColumn = columns[BoardModel::Speed];
    const QString heading = speedColumn.left(3);
    const double speed = speedColumn.mid(3).trimmed().toDouble();
    const auto degrees = speed > 0.0 ? MapFleet::compassDegrees(heading) : std::nullopt;
    const bool known = m_fleet.find(id) != nullptr;
    m_fleet.updatePosition(id, *place, degrees, m_console.clock().monotonicMs());
    m_trails.record(id, m_console.clock().currentDateTime(), *place);
    if (!known) {
        const QString name = m_console.vehicles().GetVehicleName(id);
        if (name != QStringLiteral("ID ") + id)
            m_fleet.setName(id, name);
    }
    // An emergency opened before the vehicle's first place reached the map.
    if (!known && m_console.alarms().isEmergencyOpen(id))
        m_fleet.setEmergency(id, true);
}

} // namespace mapvale
