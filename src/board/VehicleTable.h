#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace mapvale {

// The per-vehicle registry: display name, map icon and vehicle type of each
// unit, and the location, status text and input mask of its last report.
//
// Rows come from the roster (the vehicle store loads them at start-up and
// the Vehicles window edits them) and, when auto-add is on, from the air: a
// vehicle whose last state is stored without a row gets one, unnamed, so it
// keeps its last location, inputs and status. Without rows every lookup
// answers its default ("ID " + ID, "car.bmp", "Type 1", an empty location, a
// status text of three spaces, no inputs) and every store finds no row and
// changes nothing. Rows are found by a hash of the ID, never by walking the
// table.
//
// IDs are compared as exact, case-sensitive strings once leading and
// trailing spaces are trimmed. There is no cap on the rows, as there is none
// on the board's; a row keeps its place (the order of FillVehicleNameList)
// until it is removed.
class VehicleTable {
public:
    static constexpr int kTypeCount = 10;

    struct Vehicle {
        QString id;
        QString name;
        QString icon;
        QString type;
        QString lastLocation;
        QString lastStatusText;
        std::optional<QString> lastInputs;
    };

    // Told of every change to a row, so the rows can be kept elsewhere.
    // Called on the receive path: an observer only takes note.
    class Observer {
    public:
        virtual ~Observer() = default;
        // A row was added (by AddVehicle, updateVehicle or auto-add) or its
        // name, icon or type changed.
        virtual void vehicleChanged(const Vehicle& vehicle) = 0;
        virtual void vehicleRemoved(const QString& vehicleId) = 0;
        // SetLastLocation, SetLastInputs or SetLastStatusText stored a value.
        virtual void lastStateChanged(const Vehicle& vehicle) = 0;
    };
    void setObserver(Observer* observer) { m_observer = observer; }
    // Called after a vehicle was added, renamed or removed, for the views
    // that show names (the board, the map) to show them at once. One
    // listener; an empty one clears it.
    void setNamesListener(std::function<void()> listener) { m_namesListener = std::move(listener); }

    // When on, storing a last state for an ID without a row adds an unnamed
    // row for it first. Off until set.
    void setAutoAdd(bool on) { m_autoAdd = on; }
    bool autoAdd() const { return m_autoAdd; }

    // Adds a row; false when the ID (trimmed) is empty or already has a row.
    bool AddVehicle(Vehicle vehicle);
    // Adds the row or replaces the name, icon and type of the existing one
    // (its last state stays). False when the ID (trimmed) is empty.
    bool updateVehicle(const Vehicle& vehicle);
    // False when the ID has no row.
    bool removeVehicle(const QString& vehicleId);
    int vehicleCount() const { return static_cast<int>(m_rows.size()); }
    // Null when the ID has no row.
    const Vehicle* vehicle(const QString& vehicleId) const { return find(vehicleId); }
    const std::vector<Vehicle>& rows() const { return m_rows; }

    // The name, or "ID " and the trimmed ID when the ID has no row or an
    // empty name.
    QString GetVehicleName(const QString& vehicleId) const;
    // The ID of the first row whose name equals the trimmed argument; the
    // trimmed argument itself when no row has that name.
    QString GetVehicleIdByName(const QString& nameOrId) const;
    // The icon file name; "car.bmp" when the ID has no row or an empty icon.
    // A numeric ID is looked up as its whole number, so "0123" finds "123".
    QString GetVehicleIcon(const QString& vehicleId) const;
    // "Type 1" to "Type 10"; "Type 1" when the ID has no row.
    QString GetVehicleType(const QString& vehicleId) const;

    // True when the name is "Type 1" to "Type 10" and that type's flag is 1.
    // Every flag is 0 until SetVehicleTypeFlag changes it.
    bool IsVehicleTypeEnabled(const QString& typeName) const;
    void SetVehicleTypeFlag(int typeNumber, int flag);

    // Rebuilds VehicleNameList(): the names of the rows whose type is
    // enabled, in row order, up to the first empty name.
    void FillVehicleNameList();
    const QStringList& VehicleNameList() const { return m_nameList; }

    // Empty when the ID has no row.
    QString GetLastLocation(const QString& vehicleId) const;
    // Stores the location in the vehicle's row, if it has one; returns the
    // location passed in.
    QString SetLastLocation(const QString& location, const QString& vehicleId);
    // Three spaces when the ID has no row or its status text is empty.
    QString GetLastStatusText(const QString& vehicleId) const;
    void SetLastStatusText(const QString& vehicleId, const QString& statusText);
    // No value when the ID has no row (or its row holds none): unknown is
    // not the mask 0.
    std::optional<QString> GetLastInputs(const QString& vehicleId) const;
    // Stores the mask in the vehicle's row, if it has one; returns the mask
    // passed in.
    QString SetLastInputs(const QString& inputMask, const QString& vehicleId);

private:
    const Vehicle* find(const QString& vehicleId) const;
    Vehicle* find(const QString& vehicleId);
    // The row a last state is stored in: the existing one, a new one when
    // auto-add is on, else null.
    Vehicle* rowForLastState(const QString& vehicleId);
    void reindex();

    Observer* m_observer = nullptr;
    std::function<void()> m_namesListener;
    bool m_autoAdd = false;

    std::vector<Vehicle> m_rows;        // row order
    QHash<QString, qsizetype> m_byId;   // trimmed ID -> index in m_rows
    QHash<QString, qsizetype> m_byName; // name -> index of its first row
    std::array<int, kTypeCount> m_typeFlags{};
    QStringList m_nameList;
};

} // namespace mapvale
