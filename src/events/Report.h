#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace mapvale {

// A place on the earth in decimal degrees (WGS 84): north and east positive.
struct GeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

// One received report as data: what every consumer after the router (the
// board's texts, the map, the trails, the store, the broker, the rules)
// takes, so that nobody reads a display text back.
//
// Example: header 99 01 2C 50 00 00 00 0D with the line
//   00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011,#0001B0E0\x05,,
// is unit 300, class 9, type 5, at 2011-10-24T12:51:06Z, position
// 38.908478 -77.440872, 11.5 mph, heading "E  ", status "Status 0", inputs 5.
struct Report {
    quint16 unit = 0;
    // The report's instant in UTC: the fix time of its position text when
    // it carried one that could be read, else when the console received it.
    QDateTime at;
    // When the console received the frame (UTC).
    QDateTime receivedAt;
    int messageClass = 0; // 8, 9, 10 or 11
    int messageType = 0;  // the event the report carries (H4 / 16)
    // The board's "Event / Status" text for the report ("Status 2",
    // "** EMERGENCY **", "Clock In", ...).
    QString status;
    // From this report's position text; none when it carried none or the
    // position could not be read. A report without a position does not
    // move its vehicle.
    std::optional<GeoPoint> position;
    std::optional<double> speedMph; // as reported, not rounded
    QString heading;                // compass point, three characters ("NE ")
    std::optional<int> inputs;      // the input bit mask (classes 9 and 10)
    // True when the frame carried a position text (decoded or not).
    bool hasPositionText = false;
    // The vehicle's roster name; empty when it has none.
    QString name;
    // Header characters 1..6 followed by the accepted text line, as received.
    QByteArray raw;

    QString unitId() const { return QString::number(unit); }
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::Report)
