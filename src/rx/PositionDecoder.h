#pragma once

#include "events/Report.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace mapvale {

// A unit's position line: a five-character unit number, ">", the fields of
// an RMC sentence from its name through the date, for classes 9 and 11 the
// odometer as "#" and eight hexadecimal digits, then the input byte and the
// ",," that ends every line:
//
//   00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011,#0001B0E0\x05,,
//
// Fields (split on ","): 1 unit and sentence name, 2 UTC time hhmmss[.sss],
// 3 status (A, or V: no valid fix), 4 latitude ddmm.mmmm, 5 N/S,
// 6 longitude dddmm.mmmm, 7 E/W, 8 speed in knots, 9 course in degrees,
// 10 UTC date ddmmyy, 11 the odometer. The input byte is the character just
// before the last two of the line, wherever it sits.

// The decoded position, in the board's text forms. An empty text means the
// line did not carry that value (a missing or malformed field): it is never
// written as 0, so an unknown heading or location is not shown as north or
// as the equator.
struct PositionFields {
    QString time;       // local time of the fix, "hh:mm:ss" (24-hour)
    QString date;       // local date of the fix, "MM/dd/yy"
    QString location;   // "N38*54.5087 : W077*26.4523"
    QString heading;    // compass point, three characters: "NE "
    QString speed;      // miles per hour, at most four characters: "11.5"
    QString longitude;  // "-077*26.4523": "-" for W
    QString latitude;   // "38*54.5087": "-" for S
    QString field8;     // always empty
    QString inputByte;  // the input byte's code, "0" to "255"; "0" for class 8
    QString mileage;    // whole miles from the odometer; "0" for classes other than 9 and 11
    QDateTime localFix; // the fix in local time, from which time and date are taken
    // The same values as numbers, for everything after the board.
    std::optional<GeoPoint> point;  // none when either coordinate is missing or unreadable
    std::optional<double> speedMph; // none when the knots are missing; 0 for status "V"

    // The ten fields, each followed by a comma.
    QString toText() const;
};

// Decodes a position line of the given message class. Empty when the time or
// date of the fix cannot be formed, which includes an empty line.
std::optional<PositionFields> DecodePosition(const QByteArray& text, int messageClass);

// The parts of DecodePosition, each over the raw field text.

// The UTC fix (time hhmmss[.sss], date ddmmyy; years 80..99 are 1980..1999,
// 00..79 are 2000..2079) converted once, as a whole, to local time with the
// computer's time-zone rules. Empty when either cannot be formed. A leap
// second (ss = 60) is shown as the first second of the next minute.
std::optional<QDateTime> localFixTime(const QByteArray& utcTime, const QByteArray& utcDate);

// The compass point of the whole part of a course in degrees: "N  ", "NE ",
// ... "NW "; empty for a course that is missing, not a number or beyond 0..360.
QString compassPoint(const QByteArray& course);

// Knots as miles per hour (x 1.1507803), cut to four characters; "0" when the
// status is "V" or the speed rounds to 0; empty when the knots are missing or
// not a number.
QString speedMphText(const QByteArray& status, const QByteArray& knots);

// Whole miles from the odometer field: "#" and eight hexadecimal digits (or
// any first character and eight decimal digits) giving the distance in feet.
// Empty when there are no such digits.
QString mileageFromOdometer(const QByteArray& field);

// Rounds halves to the even neighbour (11.5 to 12, 12.5 to 12), as the
// console has always turned a speed text into a whole number.
double roundHalfEven(double value);

} // namespace mapvale
