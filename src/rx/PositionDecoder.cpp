#include "rx/PositionDecoder.h"

#include "rx/Router.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace mapvale {

namespace {

constexpr double kMphPerKnot = 1.1507803;
constexpr quint32 kFeetPerMile = 5280;

// A number in a field, or nothing for an empty or malformed field.
std::optional<double> fieldNumber(const QByteArray& field) {
    bool ok = false;
    const double value = field.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Two decimal digits at position pos, or nothing.
std::optional<int> twoDigits(const QByteArray& field, qsizetype pos) {
    if (field.size() < pos + 2 || !isDecimalDigit(field[pos]) || !isDecimalDigit(field[pos + 1]))
        return std::nullopt;
    return (field[pos] - '0') * 10 + (field[pos + 1] - '0');
}

// Upper-case hexadecimal digits only, as the units send them.
std::optional<quint32> hexDigitValue(char c) {
    if (isDecimalDigit(c))
        return static_cast<quint32>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<quint32>(c - 'A' + 10);
    return std::nullopt;
}

QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

struct Coordinates {
    QString location;
    QString latitude;
    QString longitude;
    std::optional<GeoPoint> point;
};

// ddmm.mmmm (degreeDigits 2) or dddmm.mmmm (3) and its hemisphere letter as
// signed decimal degrees; nothing when the field is not such a number.
std::optional<double> degreesOf(const QByteArray& field, qsizetype degreeDigits,
                                const QByteArray& hemisphere, const char* negative, double limit) {
    if (field.size() <= degreeDigits)
        return std::nullopt;
    for (qsizetype i = 0; i < degreeDigits; ++i) {
        if (!isDecimalDigit(field[i]))
            return std::nullopt;
    }
    const auto minutes = fieldNumber(field.mid(degreeDigits));
    if (!minutes || *minutes < 0.0 || *minutes >= 60.0)
        return std::nullopt;
    const double degrees = field.left(degreeDigits).toDouble() + *minutes / 60.0;
    if (degrees > limit)
        return std::nullopt;
    return hemisphere == negative ? -degrees : degrees;
}

// Latitude ddmm.mmmm and longitude dddmm.mmmm become degrees "*" minutes;
// an empty field leaves its text, and the location, empty.
Coordinates coordinates(const QByteArray& lat, const QByteArray& northSouth, const QByteArray& lon,
                        const QByteArray& eastWest) {
    Coordinates c;
    const QString latText = latin1(lat.left(2)) + u'*' + latin1(lat.mid(2));
    const QString lonText = latin1(lon.left(3)) + u'*' + latin1(lon.mid(3));
    if (!lat.isEmpty())
        c.latitude = (northSouth == "S" ? QStringLiteral("-") : QString()) + latText;
    if (!lon.isEmpty())
        c.longitude = (eastWest == "W" ? QStringLiteral("-") : QString()) + lonText;
    if (!lat.isEmpty() && !lon.isEmpty())
        c.location =
            latin1(northSouth) + latText + QStringLiteral(" : ") + latin1(eastWest) + lonText;
    const auto latitude = degreesOf(lat, 2, northSouth, "S", 90.0);
    const auto longitude = degreesOf(lon, 3, eastWest, "W", 180.0);
    if (latitude && longitude)
        c.point = GeoPoint{*latitude, *longitude};
    return c;
}

} // namespace

double roundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction < 0.5)
        return lower;
    if (fraction > 0.5)
        return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

QString PositionFields::toText() const {
    const QString fields[] = {time,      date,     location, heading,   speed,
                              longitude, latitude, field8,   inputByte, mileage};
    QString text;
    for (const QString& field : fields)
        text += field + u',';
    return text;
}

std::optional<QDateTime> localFixTime(const QByteArray& utcTime, const QByteArray& utcDate) {
    const auto hour = twoDigits(utcTime, 0);
    const auto minute = twoDigits(utcTime, 2);
    const auto second = twoDigits(utcTime, 4);
    const auto day = twoDigits(utcDate, 0);
    const auto month = twoDigits(utcDate, 2);
    const auto year = twoDigits(utcDate, 4);
    if (!hour || !minute || !second || !day || !month || !year)
        return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const QDate date(*year >= 80 ? 1900 + *year : 2000 + *year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    // From UTC to local as one value: date and time both follow a change of
    // day, month, year or daylight saving time.
    const QDateTime utc = QDateTime(date, QTime(*hour, *minute), Qt::UTC).addSecs(*second);
    const QDateTime local = utc.toLocalTime();
    if (!local.isValid())
        return std::nullopt;
    return local;
}

QString compassPoint(const QByteArray& course) {
    const auto degrees = fieldNumber(course);
    if (!degrees)
        return {};
    struct Sector {
        double last;
        const char16_t* point;
    };
    static constexpr Sector kSectors[] = {
        {22, u"N  "},  {67, u"NE "},  {112, u"E  "}, {157, u"SE "}, {202, u"S  "},
        {247, u"SW "}, {292, u"W  "}, {337, u"NW "}, {360, u"N  "},
    };
    const double whole = std::floor(*degrees);
    if (whole < 0)
        return {};
    for (const Sector& sector : kSectors) {
        if (whole <= sector.last)
            return QString::fromUtf16(sector.point);
    }
    return {};
}

QString speedMphText(const QByteArray& status, const QByteArray& knots) {
    if (status == "V")
        return QStringLiteral("0");
    const auto speed = fieldNumber(knots);
    if (!speed)
        return {};
    const double mph = *speed * kMphPerKnot;
    const QString text = QString::number(mph, 'g', 15).left(4);
    // Whatever rounds to no whole mile is shown as a plain "0".
    const auto shown = fieldNumber(text.toLatin1());
    if (roundHalfEven(shown.value_or(mph)) < 0.25)
        return QStringLiteral("0");
    return text;
}

QString mileageFromOdometer(const QByteArray& field) {
    if (field.size() < 9)
        return {};
    const bool hex = field[0] == '#';
    quint32 feet = 0;
    for (qsizetype i = 1; i <= 8; ++i) {
        const char c = field[i];
        const auto digit =
            hex ? hexDigitValue(c)
                : (isDecimalDigit(c) ? std::optional<quint32>(static_cast<quint32>(c - '0'))
                                     : std::nullopt);
        if (!digit)
            return {};
        feet = feet * 16u + *digit;
    }
    return QString::number(feet / kFeetPerMile);
}

// A receiver's "$GPRMC,125106,V,3854.5087,N,07726.4523,W,0.0,0.0,241011,10.5,W,S*28" as a
// class 9 unit (300, odometer 110816 feet, inputs 1 and 3 on) sends it:
//   00300>GPRMC,125106,V,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0\x05,,
// In Chicago this gives the fields
//   07:51:06,10/24/11,N38*54.5087 : W077*26.4523,N  ,0,-077*26.4523,38*54.5087,,5,20,
std::optional<PositionFields> DecodePosition(const QByteArray& text, int messageClass) {
    const auto field = [&text](int n) { return GetField(text, n, QByteArrayLiteral(",")); };

    const auto fix = localFixTime(field(2), field(10));
    if (!fix)
        return std::nullopt;

    PositionFields p;
    p.localFix = *fix;
    p.time = fix->toString(QStringLiteral("hh:mm:ss"));
    p.date = fix->toString(QStringLiteral("MM/dd/yy"));

    const Coordinates c = coordinates(field(4), field(5), field(6), field(7));
    p.location = c.location;
    p.latitude = c.latitude;
    p.longitude = c.longitude;
    p.point = c.point;
    p.heading = compassPoint(field(9));
    p.speed = speedMphText(field(3), field(8));
    if (field(3) == "V")
        p.speedMph = 0.0;
    else if (const auto knots = fieldNumber(field(8)))
        p.speedMph = *knots * kMphPerKnot;

    // The odometer may be the last field, with no comma of its own after it.
    const bool hasOdometer = messageClass == 9 || messageClass == 11;
    p.mileage = hasOdometer ? mileageFromOdometer(GetField(text + ',', 11, QByteArrayLiteral(",")))
                            : QStringLiteral("0");

    // The input byte stands just before the two characters that end the line.
    if (messageClass == 8)
        p.inputByte = QStringLiteral("0");
    else if (text.size() >= 3)
        p.inputByte = QString::number(static_cast<quint8>(text[text.size() - 3]));
    return p;
}

} // namespace mapvale
