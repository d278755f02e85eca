#include "store/Roster.h"

#include "board/VehicleTable.h"

namespace mapvale {

bool applyRosterEntry(Store& store, VehicleTable& table, const RosterEntry& given) {
    RosterEntry entry = given;
    entry.id = entry.id.trimmed();
    if (entry.id.isEmpty())
        return false;
    if (const std::optional<RosterEntry> old = store.vehicle(entry.id)) {
        if (entry.icon.isEmpty())
            entry.icon = old->icon;
        if (entry.type.isEmpty())
            entry.type = old->type;
    }
    if (entry.type.isEmpty())
        entry.type = QStringLiteral("Type 1");
    // The store first: the table's change notice keeps these fields.
    store.saveVehicle(entry);
    return table.updateVehicle({entry.id, entry.name, entry.icon, entry.type, {}, {}, {}});
}

void removeRosterEntry(Store& store, VehicleTable& table, const QString& id) {
    table.removeVehicle(id);
    store.removeVehicle(id); // nothing when the table's observer did it already
}

VehicleCsvResult importRosterCsv(Store& store, VehicleTable& table, QIODevice& csv) {
    VehicleCsvResult result = readVehicleCsv(csv);
    for (const VehicleCsvRow& row : result.rows) {
        RosterEntry entry = store.vehicle(row.id).value_or(RosterEntry{});
        entry.id = row.id;
        entry.name = row.name;
        entry.terminal = row.terminal;
        entry.group = row.group;
        entry.notes = row.notes;
        applyRosterEntry(store, table, entry);
    }
    return result;
}

QByteArray exportRosterCsv(const Store& store) {
    QList<VehicleCsvRow> rows;
    for (const RosterEntry& entry : store.roster())
        rows.append({entry.id, entry.name, entry.terminal, entry.group, entry.notes});
    return writeVehicleCsv(rows);
}

} // namespace mapvale
