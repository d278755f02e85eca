// Fuzz target: any bytes as a vehicle's day kept in the history database
// for reports. Reading must never crash; a piece it takes must write back as
// the same piece, and joining it after another day and finishing the
// report must never crash either.

#include "store/FleetReport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using namespace mapvale;
    const std::optional<VehicleDayPiece> piece = VehicleDayPiece::fromCbor(bytes);
    if (!piece)
        return 0;
    const QByteArray written = piece->toCbor();
    const std::optional<VehicleDayPiece> again = VehicleDayPiece::fromCbor(written);
    if (!again || again->toCbor() != written)
        std::abort();
    // A day before it, then the piece itself, as a report joins them.
    FleetReportBuilder builder;
    if (piece->day.reports > 0) {
        HistoryEvent before;
        before.unit = piece->day.unit;
        before.kind = QStringLiteral("report");
        before.time = piece->first.time.addSecs(-300);
        before.position = GeoPoint{39.7, -104.9};
        before.speedMph = 0.0;
        builder.add(before);
    }
    if (!builder.addPiece(*piece) && piece->first.position)
        std::abort(); // a day that begins with a place always joins
    builder.finish();
    return 0;
}
