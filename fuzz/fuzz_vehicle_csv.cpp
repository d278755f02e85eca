// Fuzz target: any bytes as a roster CSV file, through the reader the
// Vehicles window imports with. Reading must never crash; every row it
// keeps has a vehicle ID as the console writes it, IDs are distinct, fields are within
// their limits, a refused file keeps no row, and writing the rows out and
// reading them again gives the same rows with no problem reported.

#include "board/VehicleCsv.h"
#include "board/VehicleId.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

bool sameRows(const QList<mapvale::VehicleCsvRow>& a, const QList<mapvale::VehicleCsvRow>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].terminal != b[i].terminal ||
            a[i].group != b[i].group || a[i].notes != b[i].notes)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const mapvale::VehicleCsvResult result = mapvale::readVehicleCsv(input);
    if (result.refused && (!result.rows.isEmpty() || result.problems.size() != 1))
        __builtin_trap();
    QSet<QString> ids;
    for (const mapvale::VehicleCsvRow& row : result.rows) {
        const std::optional<quint16> unit = mapvale::parseVehicleId(row.id);
        if (!unit || QString::number(*unit) != row.id || ids.contains(row.id))
            __builtin_trap();
        if (row.name.size() > mapvale::vehicle_csv::kMaxNameLength ||
            row.group.size() > mapvale::vehicle_csv::kMaxGroupLength ||
            row.notes.size() > mapvale::vehicle_csv::kMaxNotesLength)
            __builtin_trap();
        ids.insert(row.id);
    }
    const mapvale::VehicleCsvResult again =
        mapvale::readVehicleCsv(mapvale::writeVehicleCsv(result.rows));
    if (!again.problems.isEmpty() || !sameRows(result.rows, again.rows))
        __builtin_trap();
    return 0;
}
