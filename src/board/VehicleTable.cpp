/*
 * Holds the vehicle roster as rows in order, with one hash from ID and one from name to the row's
 * index. Adding appends a row and indexes it, while updating and removing rebuild both hashes
 * through reindex. Each change goes to the observer and the names listener when they are set. The
 * setters for last location, status text and inputs go through rowForLastState, which adds an
 * unknown ID as a new row when auto-add is on. IDs are matched after blanks are trimmed.
 */
#include "board/VehicleTable.h"

#include <cmath>
#include <utility>

namespace mapvale {

namespace {

// IDs arrive padded with blanks from typed text and fixed-width fields; only
// blanks are trimmed, any other character is part of the ID.
QString trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// "0123" and "123.9" are the vehicle 123; a text that is not a number stays
// as it is.
QString wholeNumberId(const QString& vehicleId) {
    const QString trimmed = trimSpaces(vehicleId);
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    // Text that is not a number, infinities, NaN and values of 9e15 or more stay as text; below
    // 9e15 every whole number is exact in a double and fits a qint64.
    if (!ok || !std::isfinite(value) || std::fabs(value) >= 9.0e15)
        return trimmed;
    return QString::number(static_cast<qint64>(std::trunc(value)));
}

} // namespace

bool VehicleTable::AddVehicle(Vehicle vehicle) {
    vehicle.id = trimSpaces(vehicle.id);
    // An empty ID, or one already held, is refused, so m_byId never maps one ID to two rows.
    if (vehicle.id.isEmpty() || m_byId.contains(vehicle.id))
        return false;
    const auto index = static_cast<qsizetype>(m_rows.size());
    m_byId.insert(vehicle.id, index);
    // Only the first row with a given name is indexed, empty names included, so GetVehicleIdByName
    // finds the earliest of several vehicles sharing a name.
    if (!m_byName.contains(vehicle.name))
        m_byName.insert(vehicle.name, index);
    m_rows.push_back(std::move(vehicle));
    if (m_observer)
        m_observer->vehicleChanged(m_rows.back());
    if (m_namesListener)
        m_namesListener();
    return true;
}

bool VehicleTable::updateVehicle(const Vehicle& vehicle) {
    Vehicle* row = find(vehicle.id);
    if (!row)
        return AddVehicle(vehicle);
    row->name = vehicle.name;
    row->icon = vehicle.icon;
    row->type = vehicle.type;
    // A renamed vehicle must leave m_byName, and the next row with the old name must take its
    // place; rebuilding both hashes does that.
    reindex();
    if (m_observer)
        m_observer->vehicleChanged(*row);
    if (m_namesListener)
        m_namesListener();
    return true;
}

bool VehicleTable::removeVehicle(const QString& vehicleId) {
    const auto it = m_byId.constFind(trimSpaces(vehicleId));
    if (it == m_byId.constEnd())
        return false;
    // The ID is copied before the erase removes the row; the erase also shifts later rows down
    // one, so the stored indices are wrong until reindex runs.
    const QString id = m_rows[static_cast<std::size_t>(*it)].id;
    m_rows.erase(m_rows.begin() + *it);
    reindex();
    if (m_observer)
        m_observer->vehicleRemoved(id);
    if (m_namesListener)
        m_namesListener();
    return true;
}

void VehicleTable::reindex() {
    m_byId.clear();
    m_byName.clear();
    for (qsizetype i = 0; i < static_cast<qsizetype>(m_rows.size()); ++i) {
        const Vehicle& row = m_rows[static_cast<std::size_t>(i)];
        m_byId.insert(row.id, i);
        if (!m_byName.contains(row.name))
            m_byName.insert(row.name, i);
    }
}

VehicleTable::Vehicle* VehicleTable::rowForLastState(const QString& vehicleId) {
    if (Vehicle* row = find(vehicleId))
        return row;
    // With auto-add off, or an ID that is blank after trimming, the setters that use this change
    // nothing.
    if (!m_autoAdd || !AddVehicle(Vehicle{vehicleId, {}, {}, {}, {}, {}, {}}))
        return nullptr;
    return &m_rows.back();
}

const VehicleTable::Vehicle* VehicleTable::find(const QString& vehicleId) const {
    const auto it = m_byId.constFind(trimSpaces(vehicleId));
    return it == m_byId.constEnd() ? nullptr : &m_rows[static_cast<std::size_t>(*it)];
}

VehicleTable::Vehicle* VehicleTable::find(const QString& vehicleId) {
    // Reuses the const lookup and casts away the const that as_const added, which is allowed
    // because *this is not const here.
    return const_cast<Vehicle*>(std::as_const(*this).find(vehicleId));
}

QString VehicleTable::GetVehicleName(const QString& vehicleId) const {
    const Vehicle* row = find(vehicleId);
    if (row && !row->name.isEmpty())
        return row->name;
    return QStringLiteral("ID ") + trimSpaces(vehicleId);
}

QString VehicleTable::GetVehicleIdByName(const QString& nameOrId) const {
    const QString trimmed = trimSpaces(nameOrId);
    const auto it = m_byName.constFind(trimmed);
    // A name that matches no vehicle is returned trimmed, as though it were already an ID.
    return it == m_byName.constEnd() ? trimmed : m_rows[static_cast<std::size_t>(*it)].id;
}

QString VehicleTable::GetVehicleIcon(const QString& vehicleId) const {
    // Only the icon lookup reads the ID as a number, so "0123" or "123.9" finds vehicle 123.
    const Vehicle* row = find(wholeNumberId(vehicleId));
    if (row && !row->icon.isEmpty())
        return row->icon;
    return QStringLiteral("car.bmp");
}

QString VehicleTable::GetVehicleType(const QString& vehicleId) const {
    const Vehicle* row = find(vehicleId);
    return row ? row->type : QStringLiteral("Type 1");
}

bool VehicleTable::IsVehicleTypeEnabled(const QString& typeName) const {
    for (int n = 1; n <= kTypeCount; ++n) {
        // Only the exact names "Type 1" to "Type kTypeCount" are looked up; any other name, or a
        // flag other than 1, counts as disabled.
        if (typeName == QStringLiteral("Type ") + QString::number(n))
            return m_typeFlags[static_cast<std::size_t>(n - 1)] == 1;
    }
    return false;
}

void VehicleTable::SetVehicleTypeFlag(int typeNumber, int flag) {
    if (typeNumber >= 1 && typeNumber <= kTypeCount)
        m_typeFlags[static_cast<std::size_t>(typeNumber - 1)] = flag;
}

void VehicleTable::FillVehicleNameList() {
    m_nameList.clear();
    for (const Vehicle& row : m_rows) {
        // Rows of a disabled type are skipped, but the first enabled row with an empty name ends
        // the list, dropping every row after it.
        if (!IsVehicleTypeEnabled(GetVehicleType(row.id)))
            continue;
        // Vehicle choosers read the list up to its first empty entry.
        if (row.name.isEmpty())
            break;
        m_nameList.append(row.name);
    }
}

QString VehicleTable::GetLastLocation(const QString& vehicleId) const {
    const Vehicle* row = find(vehicleId);
    return row ? row->lastLocation : QString();
}

QString VehicleTable::SetLastLocation(const QString& location, const QString& vehicleId) {
    if (Vehicle* row = rowForLastState(vehicleId)) {
        row->lastLocation = location;
        if (m_observer)
            m_observer->lastStateChanged(*row);
    }
    // The location passed in is returned whether or not a row took it.
    return location;
}

QString VehicleTable::GetLastStatusText(const QString& vehicleId) const {
    const Vehicle* row = find(vehicleId);
    if (row && !row->lastStatusText.isEmpty())
        return row->lastStatusText;
    return QStringLiteral("   ");
}

void VehicleTable::SetLastStatusText(const QString& vehicleId, const QString& statusText) {
    if (Vehicle* row = rowForLastState(vehicleId)) {
        row->lastStatusText = statusText;
        if (m_observer)
            m_observer->lastStateChanged(*row);
    }
}

std::optional<QString> VehicleTable::GetLastInputs(const QString& vehicleId) const {
    const Vehicle* row = find(vehicleId);
    return row ? row->lastInputs : std::nullopt;
}

QString VehicleTable::SetLastInputs(const QString& inputMask, const QString& vehicleId) {
    if (Vehicle* row = rowForLastState(vehicleId)) {
        row->lastInputs = inputMask;
        if (m_observer)
            m_observer->lastStateChanged(*row);
    }
    return inputMask;
}

} // namespace mapvale
