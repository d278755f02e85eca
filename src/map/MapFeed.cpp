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
    // Grey when the board marks the vehicle silent (after the console's
    // silent time), until its next report.
    connect(&console.silence(), &SilenceWatch::vehicleSilent, this,
            [this](const QString& unit) { m_fleet.setSilent(unit.trimmed()); });
}

bool MapFeed::applyRow(MapFleet& fleet, MemoryTrailSource& trails, const QString& id,
                       const QStringList& columns, qint64 nowMs, const QDateTime& now, bool heard) {
    if (columns.size() <= BoardModel::Speed)
        return false;
    const auto place = parseBoardLocation(columns[BoardModel::Location]);
    if (!place)
        return false;
    // "NE  11.5": the compass point, then the speed; no arrow when standing.
    const QString& speedColumn = columns[BoardModel::Speed];
    const double speed = QStringView(speedColumn).mid(3).trimmed().toDouble();
    const auto degrees = speed > 0.0 ? MapFleet::compassDegrees(speedColumn.left(3)) : std::nullopt;
    fleet.updatePosition(id, *place, degrees, nowMs, heard);
    if (heard)
        trails.record(id, now, *place);
    return true;
}

void MapFeed::onRow(const QString& vehicleId, const QStringList& columns) {
    const QString id = vehicleId.trimmed();
    const bool known = m_fleet.find(id) != nullptr;
    if (!applyRow(m_fleet, m_trails, id, columns, m_console.clock().monotonicMs(),
                  m_console.clock().currentDateTime(),
                  !m_console.board().isNotHeardSinceStart(vehicleId)))
        return;
    if (!known) {
        const QString name = m_console.vehicles().GetVehicleName(id);
        if (name != QStringLiteral("ID ") + id)
            m_fleet.setName(id, name);
        // An emergency opened before the vehicle's first place reached the map.
        if (m_console.alarms().isEmergencyOpen(id))
            m_fleet.setEmergency(id, true);
    }
}

} // namespace mapvale
