/*
 * Keeps the store's roster and the vehicle table in step. applyRosterEntry checks an entry, fills
 * its blank fields from the stored vehicle, and saves it to the store before passing it to the
 * table. CSV import runs every row through applyRosterEntry, and export writes the roster back,
 * leaving out IDs that no longer parse. It also words the roster notes for start-up and turns a
 * History search text into unit IDs.
 */
#include "store/Roster.h"

#include "board/VehicleId.h"
#include "board/VehicleTable.h"

namespace mapvale {

QString applyRosterEntry(Store& store, VehicleTable& table, const RosterEntry& given) {
    RosterEntry entry = given;
    entry.id = entry.id.trimmed();
    const std::optional<RosterEntry> old = store.vehicle(entry.id);
    // The ID rule is applied only to new vehicles, so vehicles already stored under older IDs can
    // still be edited.
    if (!old) {
        if (const QString wrong = vehicleIdProblem(entry.id); !wrong.isEmpty())
            return wrong;
    }
    // The terminal is checked for every entry; the value quoted back to the operator is cut to
    // kMaxNameLength characters.
    if (!isRosterTerminal(entry.terminal))
        return QStringLiteral("The terminal of vehicle %1 must be 4410, 5510 or empty, not "
                              "\"%2\"; type one of those.")
            .arg(entry.id, entry.terminal.left(vehicle_csv::kMaxNameLength));
    if (old) {
        // An empty icon or type keeps the stored value; a vehicle that still has no type gets
        // "Type 1".
        if (entry.icon.isEmpty())
            entry.icon = old->icon;
        if (entry.type.isEmpty())
            entry.type = old->type;
    }
    if (entry.type.isEmpty())
        entry.type = QStringLiteral("Type 1");
    // The store first: the table's change notice keeps these fields.
    store.saveVehicle(entry);
    // The table gets only id, name, icon and type; its remaining fields are left empty.
    table.updateVehicle({entry.id, entry.name, entry.icon, entry.type, {}, {}, {}});
    return QString();
}

void removeRosterEntry(Store& store, VehicleTable& table, const QString& id) {
    // Table first, then store.
    table.removeVehicle(id);
    store.removeVehicle(id); // nothing when the table's observer did it already
}

VehicleCsvResult importRosterCsv(Store& store, VehicleTable& table, QIODevice& csv) {
    VehicleCsvResult result = readVehicleCsv(csv);
    for (const VehicleCsvRow& row : result.rows) {
        // Starts from the stored entry so that fields the CSV does not carry (icon, type) keep
        // their values; what applyRosterEntry returns is not looked at.
        RosterEntry entry = store.vehicle(row.id).value_or(RosterEntry{});
        entry.id = row.id;
        entry.name = row.name;
        entry.terminal = row.terminal;
        entry.group = row.group;
        entry.notes = row.notes;
        applyRosterEntry(store, table, entry); // the reader kept only what passes
    }
    return result;
}

RosterExport exportRosterCsv(const Store& store) {
    RosterExport result;
    QList<VehicleCsvRow> rows;
    for (const RosterEntry& entry : store.roster()) {
        // IDs that parseVehicleId rejects are named in leftOut instead of being written.
        if (parseVehicleId(entry.id))
            rows.append({entry.id, entry.name, entry.terminal, entry.group, entry.notes});
        else
            result.leftOut << entry.id;
    }
    result.csv = writeVehicleCsv(rows);
    return result;
}

QString rosterNotesMessage(const Store& store) {
    constexpr int kSaidAtMost = 5;
    const QStringList notes = store.rosterNotes();
    if (notes.isEmpty())
        return QString();
    // At most five notes are shown, joined by spaces; with 8 notes, the first five are followed by
    // "And 3 more …".
    QString text = notes.mid(0, kSaidAtMost).join(u' ');
    if (notes.size() > kSaidAtMost)
        text += QStringLiteral(" And %1 more vehicles of the roster like these; the Vehicles "
                               "window lists them all.")
                    .arg(notes.size() - kSaidAtMost);
    return text;
}

QStringList rosterUnitsMatching(const HistorySource& store, const QString& text) {
    const QString wanted = text.trimmed();
    // A text that parses as an ID returns only that ID, written by QString::number, whether or not
    // the roster holds it.
    if (const std::optional<quint16> unit = parseVehicleId(wanted))
        return {QString::number(*unit)};
    QStringList units;
    if (wanted.isEmpty())
        return units;
    for (const RosterEntry& entry : store.roster()) {
        // The name matches by substring; the group must match as a whole after it is trimmed.
        if (entry.name.contains(wanted, Qt::CaseInsensitive) ||
            entry.group.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            units << entry.id;
    }
    return units;
}

} // namespace mapvale
