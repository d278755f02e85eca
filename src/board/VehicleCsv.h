#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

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
    // "Line 4: ..." for each row left out (the first kMaxProblems of them,
    // then one line with how many more), or, when refused is set, the one
    // reason nothing was read.
    QStringList problems;
    // The whole file was refused (not UTF-8, too large, no header): rows is
    // empty.
    bool refused = false;
};

namespace vehicle_csv {
// The longest name and group a vehicle may have: what a board row and a
// broker message of the vehicle carry whole.
constexpr qsizetype kMaxNameLength = 64;
constexpr qsizetype kMaxGroupLength = 64;
constexpr qsizetype kMaxNotesLength = 1024;
// A roster file larger than this is refused unread (a full roster of
// 65,536 vehicles with every name and group at its longest is about 9 MB).
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// Rows left out beyond this many are counted, not listed one by one.
constexpr int kMaxProblems = 100;
// Columns after this many are ignored.
constexpr int kMaxColumns = 64;
} // namespace vehicle_csv

// Reads a roster CSV file (UTF-8, comma-separated, fields in double quotes
// may hold commas, quotes doubled and line ends), a line at a time: what is
// held is the rows kept, never the whole file. The first line is the
// header: it names the columns, in any order and any case, from ID, Name,
// Terminal, Group and Notes; ID is required, unknown columns are ignored.
//
// A field without quotes is trimmed of leading and trailing spaces; a field
// in quotes is taken as it stands, spaces and all (ID and Terminal are
// always trimmed). A field that starts with a single quote followed by =, +,
// -, @, a tab or a carriage return loses that one quote: it is the mark
// writeVehicleCsv puts there so that a spreadsheet does not run the field
// as a formula. A single quote before anything else is kept.
//
// A row whose ID breaks the rule of board/VehicleId.h (empty, not a number,
// above 65535, with leading zeros), an unknown terminal, an ID already
// seen, a name or group over 64 characters or notes over 1,024 characters, or a quote
// left open is reported with its line number and left out; the other rows
// are read. Empty lines are skipped. A file that is not UTF-8, is larger
// than kMaxFileBytes or has no ID column is refused whole, with the line
// where that was found. (Lengths count UTF-16 units: a character outside
// the Basic Multilingual Plane counts as two.)
VehicleCsvResult readVehicleCsv(QIODevice& device);
VehicleCsvResult readVehicleCsv(const QByteArray& text);

// The rows as a CSV file with the header "ID,Name,Terminal,Group,Notes";
// readVehicleCsv reads it back unchanged, leading and trailing spaces
// included.
QByteArray writeVehicleCsv(const QList<VehicleCsvRow>& rows);

// "4410", "5510" or empty: the terminals a roster names.
bool isRosterTerminal(const QString& terminal);

// One field of a CSV file safe to open in a spreadsheet: a value that
// starts with =, +, -, @, a tab or a carriage return (after any single
// quotes) gets a single quote in front, so it is shown as text and never
// run as a formula; a value with a comma, a double quote, a line end or
// leading or trailing spaces is put in double quotes.
QString spreadsheetSafeCsvField(const QString& value);

} // namespace mapvale
