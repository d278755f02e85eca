#pragma once

#include "store/Store.h"

#include "board/VehicleCsv.h"

#include <QByteArray>
#include <QStringList>

class QIODevice;

namespace mapvale {

class VehicleTable;

// Roster edits that keep the store and the console's vehicle table in step
// (the Vehicles window and CSV files go through these).

// Adds the vehicle or changes it; its last state stays. A new vehicle's ID
// must keep the rule of board/VehicleId.h and its terminal be 4410, 5510 or
// empty; a vehicle already on the roster (one kept before the rule, too)
// may be changed. Empty when kept; else why not, for the operator.
QString applyRosterEntry(Store& store, VehicleTable& table, const RosterEntry& entry);
void removeRosterEntry(Store& store, VehicleTable& table, const QString& id);
// Reads a CSV file (board/VehicleCsv.h), a line at a time, into the roster:
// every good row is added or updated; the problems of the bad ones, with
// their line numbers. A file refused whole changes nothing.
VehicleCsvResult importRosterCsv(Store& store, VehicleTable& table, QIODevice& csv);

struct RosterExport {
    QByteArray csv;
    // Vehicles kept from before the ID rule whose ID no import takes (and
    // no radio sends): left out of the file, named here.
    QStringList leftOut;
};
// The roster as a CSV file that importRosterCsv reads back unchanged.
RosterExport exportRosterCsv(const Store& store);

// What start-up says of Store::rosterNotes(): the first few and how many
// more; empty when there are none.
QString rosterNotesMessage(const Store& store);

// The vehicles a History search by vehicle means: the text (blanks around
// it ignored) as a vehicle ID; else every vehicle of the roster whose name
// holds it or whose group is it, case ignored. Empty when none does.
QStringList rosterUnitsMatching(const HistorySource& store, const QString& text);

} // namespace mapvale
