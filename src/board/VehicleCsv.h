#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace mapvale {

// One vehicle as the roster's CSV files carry it.
struct VehicleCsvRow {
    QString id;
    QString name;
    QString terminal; // "4410", "5510" or empty
    QString group;
    QString notes;
};

struct VehicleCsvResult {
    QList<VehicleCsvRow> rows;
    // "Line 4: ..." for each row left out, and for a file that cannot be
    // read at all ("Line 1: ...").
    QStringList problems;
};

// Reads a roster CSV file (UTF-8, comma-separated, fields in double quotes
// may hold commas, quotes doubled and line ends). The first line is the
// header: it names the columns, in any order and any case, from ID, Name,
// Terminal, Group and Notes; ID is required, unknown columns are ignored.
// A row with an empty or non-numeric ID, an unknown terminal, an ID already
// seen or a quote left open is reported with its line number and left out;
// the other rows are read. Empty lines are skipped.
VehicleCsvResult readVehicleCsv(const QByteArray& text);

// The rows as a CSV file with the header "ID,Name,Terminal,Group,Notes";
// readVehicleCsv reads it back unchanged.
QByteArray writeVehicleCsv(const QList<VehicleCsvRow>& rows);

} // namespace mapvale
