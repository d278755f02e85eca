#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace mapvale::sim {

// One GPS fix as a unit's receiver gives it.
struct Fix {
    QDateTime utc;         // time and date of the fix (UTC)
    bool valid = true;     // false: the receiver has no fix, status "V"
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    double speedKnots = 0; // over ground
    double courseDegrees = 0;
};

// The position line a unit sends after the header of a position report or
// of an emergency with "@": its unit number in five digits, ">", the fields
// of an RMC sentence from its name through the date, for classes 9 and 11
// the odometer ("#" and eight upper-case hexadecimal digits, in feet), the
// input byte and the ",," that ends every line:
//
//   01234>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,#0001B0E0,A,,
//
// The input byte carries the five inputs in its low five bits; bit 6 is
// always set so that the byte is a printable character from "@" to "_" and
// can never be a comma, a CR or an LF, which would end the line early. Every
// field is filled (a fix without "V" keeps its last coordinates), so the
// line holds no ",," before its end, and it is at most 77 characters long:
// the receiver ends a line at the first ",," once it is longer than 10
// characters and at 80 characters at the latest.
QByteArray positionLine(quint16 unit, int messageClass, const Fix& fix, quint32 odometerFeet,
                        quint8 inputs);

// "3944.3520,N" and "10459.4180,W": degrees and minutes to four decimals.
QByteArray latitudeField(double degrees);
QByteArray longitudeField(double degrees);

// Knots from miles per hour, and back.
double knotsFromMph(double mph);
double mphFromKnots(double knots);

// The input byte for the five inputs (bits 0 to 4 of inputs).
quint8 inputByte(quint8 inputs);

// Why the line would not reach the console intact; empty when it would.
// Checks the receiver's rules: sixth character ">", ends with ",,", no ",,"
// before that once past the tenth character, no CR or LF as 78th character,
// at most 80 characters.
QString positionLineProblem(const QByteArray& line);

} // namespace mapvale::sim
