#include "sim/PositionLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mapvale::sim {

namespace {

constexpr double kMphPerKnot = 1.1507794; // 1852 m / 1609.344 m

// ddmm.mmmm (or dddmm.mmmm) for a non-negative angle, with minutes rounded
// to four decimals and carried into the degrees when they round to 60.
QByteArray degreesMinutes(double degrees, int degreeDigits) {
    const double magnitude = std::fabs(degrees);
    long long tenThousandths = std::llround(magnitude * 60.0 * 10000.0);
    const long long perDegree = 60LL * 10000LL;
    const long long whole = tenThousandths / perDegree;
    tenThousandths -= whole * perDegree;
    char buffer[48]; // room for any long long the compiler cannot rule out
    std::snprintf(buffer, sizeof buffer, "%0*lld%02lld.%04lld", degreeDigits, whole,
                  tenThousandths / 10000, tenThousandths % 10000);
    return QByteArray(buffer);
}

QByteArray oneDecimal(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return QByteArray(buffer);
}

} // namespace

QByteArray latitudeField(double degrees) {
    return degreesMinutes(degrees, 2) + (degrees < 0 ? ",S" : ",N");
}

QByteArray longitudeField(double degrees) {
    return degreesMinutes(degrees, 3) + (degrees < 0 ? ",W" : ",E");
}

double knotsFromMph(double mph) {
    return mph / kMphPerKnot;
}

double mphFromKnots(double knots) {
    return knots * kMphPerKnot;
}

quint8 inputByte(quint8 inputs) {
    return static_cast<quint8>(0x40 | (inputs & 0x1F));
}

QByteArray positionLine(quint16 unit, int messageClass, const Fix& fix, quint32 odometerFeet,
                        quint8 inputs) {
    char unitText[8];
    std::snprintf(unitText, sizeof unitText, "%05u", static_cast<unsigned>(unit));
    // Speed and course stay within what the fields are meant to hold, so
    // that the line keeps its length.
    const double knots = std::clamp(fix.speedKnots, 0.0, 999.9);
    double course = std::fmod(fix.courseDegrees, 360.0);
    if (course < 0)
        course += 360.0;
    if (course >= 359.95)
        course = 0.0;

    QByteArray line(unitText);
    line += ">GPRMC,";
    line += fix.utc.toUTC().toString(QStringLiteral("HHmmss")).toLatin1() + ',';
    line += fix.valid ? "A," : "V,";
    line += latitudeField(fix.latitude) + ',';
    line += longitudeField(fix.longitude) + ',';
    line += oneDecimal(knots) + ',';
    line += oneDecimal(course) + ',';
    line += fix.utc.toUTC().toString(QStringLiteral("ddMMyy")).toLatin1() + ',';
    if (messageClass == 9 || messageClass == 11) {
        char odometer[16];
        std::snprintf(odometer, sizeof odometer, "#%08X", static_cast<unsigned>(odometerFeet));
        line += QByteArray(odometer) + ',';
    }
    line += static_cast<char>(inputByte(inputs));
    line += ",,";
    return line;
}

QString positionLineProblem(const QByteArray& line) {
    if (line.size() > 80)
        return QStringLiteral("longer than 80 characters (%1)").arg(line.size());
    if (line.size() < 12)
        return QStringLiteral("shorter than 12 characters");
    if (line.at(5) != '>')
        return QStringLiteral("sixth character is not '>'");
    if (!line.endsWith(",,"))
        return QStringLiteral("does not end with \",,\"");
    // The receiver stops at the first ",," anywhere in the line (once the
    // line is longer than 10 characters).
    const qsizetype first = line.indexOf(",,");
    if (first != line.size() - 2)
        return QStringLiteral("\",,\" before the end, at %1").arg(first + 1);
    if (line.size() >= 78 && (line.at(77) == '\r' || line.at(77) == '\n'))
        return QStringLiteral("CR or LF as 78th character");
    return {};
}

} // namespace mapvale::sim
