#pragma once

#include "events/Report.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>

namespace mapvale {

// Header characters 1..6 of a received frame (element 0 unused), as the
// frame assembler hands them out in RxFrame::RxHeader.
using RxHeaderBytes = std::array<quint8, 7>;

// What every report decoder reads from the header.
struct HeaderValues {
    int messageClass = 0;    // H1 / 16: selects the decoder
    quint16 unitNumber = 0;  // H2 * 256 + H3, 0 to 65535
    int messageType = 0;     // H4 / 16: the event a report carries
    QString typeDigit;       // last digit of H4 in decimal: 0x51 (81) gives "1"
    quint32 reportValue = 0; // (H4 & 15) * 65536 + H5 * 256 + H6, 0 to 1048575

    // The decimal unit number without leading zeros: the vehicle ID.
    QString vehicleId() const { return QString::number(unitNumber); }
};

inline HeaderValues readHeaderValues(const RxHeaderBytes& header) {
    HeaderValues values;
    values.messageClass = header[1] / 16;
    values.unitNumber = static_cast<quint16>(header[2] * 256u + header[3]);
    values.messageType = header[4] / 16;
    values.typeDigit = QString::number(header[4] % 10);
    values.reportValue = (header[4] & 15u) * 65536u + header[5] * 256u + header[6];
    return values;
}

// The fields the router hands to a report decoder. With a position text they
// come from the decoded position (empty when it could not be decoded);
// without one, time and date are the console's own and the rest is empty.
struct ReportFields {
    QString time;     // "hh:mm:ss", 24-hour
    QString date;     // "MM/dd/yy"
    QString location; // "N34*05.1234 : W118*15.4321"
    QString heading;  // compass point, three characters
    qint16 speed = 0; // miles per hour, a whole number
    QString field8;   // never filled by a unit; kept for its place
    bool textFlag = false;
    QString inputs;    // class 9: the input bit mask; others: the type digit
    QString longitude; // "-118*15.4321"
    QString latitude;  // "34*05.1234"
    QString mileage;   // whole miles (classes 9 and 11)
    // The same as data (see events/Report.h).
    std::optional<GeoPoint> point;
    std::optional<double> speedMph;
    QDateTime utcFix;     // invalid without a readable fix
    QDateTime receivedAt; // the console's clock, UTC
    QByteArray raw;       // header characters 1..6 and the text line
};

} // namespace mapvale
