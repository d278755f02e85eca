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

// Adds the vehicle or changes it; its last state stays. False when the ID
// is empty.
bool applyRosterEntry(Store& store, VehicleTable& table, const RosterEntry& entry);
void removeRosterEntry(Store& store, VehicleTable& table, const QString& id);
// Reads a CSV file (board/VehicleCsv.h), a line at a time, into the roster:
// every good row is added or updated; the problems of the bad ones, with
// their line numbers. A file refused whole changes nothing.
VehicleCsvResult importRosterCsv(Store& store, VehicleTable& table, QIODevice& csv);
QByteArray exportRosterCsv(const Store& store);

} // namespace mapvale
