// One vehicle's track written as GPX, KML and GeoJSON, and read back here
// with Qt's own XML and JSON readers.

#include "store/TrackExport.h"

#include "QStringPrinter.h"
#include "ScopedTimeZone.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <optional>

namespace mapvale {
namespace {

using namespace Qt::StringLiterals;

// Shared by the parameterised suite and the suffix test, so both cover every format.
const TrackFormat kFormats[] = {TrackFormat::Gpx, TrackFormat::Kml, TrackFormat::GeoJson};

// What a file says, whatever its format.
struct ReadTrack {
    QString error; // empty: the file is well formed
    QString name;
    QStringList times;
    QList<GeoPoint> points;
    QStringList speedsKmh; // as written; empty when there is none
    // Like speedsKmh and statuses: one slot per point report, empty where the file gives none.
    QStringList headings;
    QStringList statuses;
    int linePoints = 0; // places of the line through the points
};

// Walks the XML, keeping the open element names in path; at() tests whether the joined path ends
// with a given tail. A GPX trkpt or a KML Placemark inside a Folder opens empty speed, heading and
// status slots. Later text fills them through last(), while coordinates and times are appended as
// they come.
ReadTrack readXml(TrackFormat format, const QByteArray& bytes) {
    ReadTrack read;
    QXmlStreamReader xml(bytes);
    QStringList path;
    QString simpleName;
    // Compared exactly against the whole path, so a name inside a point or placemark is not taken
    // for the track's name.
    const QString nameAt = format == TrackFormat::Gpx ? u"gpx/trk/name"_s : u"kml/Document/name"_s;
    const auto at = [&path](const QString& tail) { return path.join(u'/').endsWith(tail); };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Pushed before the tests, so at() sees the element just opened.
            path << xml.name().toString();
            if (at(u"trkpt"_s)) {
                read.points << GeoPoint{xml.attributes().value(u"lat"_s).toDouble(),
                                        xml.attributes().value(u"lon"_s).toDouble()};
                read.speedsKmh << QString();
                read.headings << QString();
                read.statuses << QString();
            } else if (at(u"Folder/Placemark"_s) && format == TrackFormat::Kml) {
                read.speedsKmh << QString();
                read.headings << QString();
                read.statuses << QString();
            } else if (at(u"SimpleData"_s)) {
                // The SimpleData text comes after this start element; the remembered name routes
                // it to speed, heading or status.
                simpleName = xml.attributes().value(u"name"_s).toString();
            }
            continue;
        }
        if (xml.isEndElement()) {
            // The line's Placemark holds no report.
            if (at(u"Placemark"_s) && read.points.size() < read.statuses.size()) {
                read.speedsKmh.removeLast();
                read.headings.removeLast();
                read.statuses.removeLast();
            }
            // Popped only after the check above, which must still see the closing element.
            path.removeLast();
            continue;
        }
        // Skips the whitespace between elements and every token that is not text.
        if (!xml.isCharacters() || xml.isWhitespace())
            continue;
        const QString text = xml.text().toString();
        const QString joined = path.join(u'/');
        if (joined == nameAt)
            read.name = text;
        else if (at(u"trkpt/time"_s) || at(u"TimeStamp/when"_s))
            read.times << text;
        else if (at(u"extensions/speedKmh"_s) || (at(u"SimpleData"_s) && simpleName == u"speedKmh"))
            read.speedsKmh.last() = text;
        else if (at(u"extensions/heading"_s) || (at(u"SimpleData"_s) && simpleName == u"heading"))
            read.headings.last() = text;
        else if (at(u"extensions/status"_s) || (at(u"SimpleData"_s) && simpleName == u"status"))
            read.statuses.last() = text;
        else if (at(u"Point/coordinates"_s)) {
            // KML writes longitude first, then latitude; a missing part reads as 0.
            const QStringList lonLat = text.split(u',');
            read.points << GeoPoint{lonLat.value(1).toDouble(), lonLat.value(0).toDouble()};
        } else if (at(u"LineString/coordinates"_s))
            read.linePoints += static_cast<int>(text.split(u' ', Qt::SkipEmptyParts).size());
    }
    // The error is checked once the stream ends, so fields read before it stay filled.
    if (xml.hasError())
        read.error = xml.errorString();
    return read;
}

// A LineString feature only adds its number of positions; every other feature is read as one point
// with its properties.
ReadTrack readGeoJson(const QByteArray& bytes) {
    ReadTrack read;
    QJsonParseError parsed;
    const QJsonObject root = QJsonDocument::fromJson(bytes, &parsed).object();
    // A parse error ends the read at once, with only the error set.
    if (parsed.error != QJsonParseError::NoError) {
        read.error = parsed.errorString();
        return read;
    }
    read.name = root.value(u"name"_s).toString();
    for (const QJsonValue feature : root.value(u"features"_s).toArray()) {
        const QJsonObject geometry = feature[u"geometry"_s].toObject();
        const QJsonArray coordinates = geometry.value(u"coordinates"_s).toArray();
        if (geometry.value(u"type"_s).toString() == u"LineString") {
            read.linePoints += static_cast<int>(coordinates.size());
            continue;
        }
        const QJsonObject properties = feature[u"properties"_s].toObject();
        // GeoJSON positions are longitude, then latitude.
        read.points << GeoPoint{coordinates.at(1).toDouble(), coordinates.at(0).toDouble()};
        read.times << properties.value(u"time"_s).toString();
        const QJsonValue speed = properties.value(u"speedKmh"_s);
        // A null speed reads as empty. A number is printed with QString::number, so values such as
        // 48.28 and 0 compare as the same text the XML formats carry.
        read.speedsKmh << (speed.isNull() ? QString() : QString::number(speed.toDouble()));
        read.headings << properties.value(u"heading"_s).toString();
        read.statuses << properties.value(u"status"_s).toString();
    }
    return read;
}

ReadTrack readBack(TrackFormat format, const QByteArray& bytes) {
    return format == TrackFormat::GeoJson ? readGeoJson(bytes) : readXml(format, bytes);
}

// Runs a writer through begin, one add per point and finish, in that order, and returns the
// buffer's bytes. An EXPECT failure here marks the calling test without stopping it.
QByteArray write(TrackFormat format, const QString& unit, const QString& name,
                 const QList<TrackPoint>& points) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TrackWriter writer(format, buffer, unit, name);
    writer.begin();
    for (const TrackPoint& point : points)
        writer.add(point);
    writer.finish();
    EXPECT_TRUE(writer.ok());
    EXPECT_EQ(writer.points(), points.size());
    return buffer.data();
}

// Speed is given in mph and may be absent; heading and status default to empty.
TrackPoint point(const QDateTime& time, double latitude, double longitude,
                 std::optional<double> mph = std::nullopt, const QString& heading = {},
                 const QString& status = {}) {
    return TrackPoint{time, GeoPoint{latitude, longitude}, mph, heading, status};
}

class TrackFormats : public ::testing::TestWithParam<TrackFormat> {};

// Each instantiation is named by trackFormatName.
INSTANTIATE_TEST_SUITE_P(TrackExport, TrackFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TrackFormat>& tried) {
                             return trackFormatName(tried.param).toStdString();
                         });

// Names and texts come from the roster and the radio: markup characters are
// escaped, and characters XML cannot carry at all are left out there.
TEST_P(TrackFormats, NamesAndTextsWithMarkupCharactersReadBackAsGiven) {
    const QDateTime time(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    const QString name = u"Tom's <Rig> & \"Co\"]]>"_s;
    const QByteArray bytes =
        write(GetParam(), u" 101 "_s, name + QChar(0x01),
              {point(time, 39.7426667, -104.9913333, 10.0, u"NE "_s, u"<&\">"_s)});
    const ReadTrack read = readBack(GetParam(), bytes);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString() << bytes.constData();
    const QString expected = GetParam() == TrackFormat::GeoJson ? name + QChar(0x01) : name;
    EXPECT_EQ(read.name, u"101 "_s + expected);
    ASSERT_EQ(read.points.size(), 1);
    EXPECT_EQ(read.statuses, QStringList{u"<&\">"_s});
    EXPECT_EQ(read.headings, QStringList{u"NE"_s});
    EXPECT_EQ(read.speedsKmh, QStringList{u"16.09"_s});
}

// No report with a position in the span: a file every reader takes, with
// no point and no line (a line needs two places).
TEST_P(TrackFormats, EmptyTrackIsAWellFormedFileWithoutPoints) {
    // Runs with no points and with a single point; a single point still gives no line.
    for (const QList<TrackPoint>& points :
         {QList<TrackPoint>{},
          QList<TrackPoint>{point(QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC), 1, 2)}}) {
        const QByteArray bytes = write(GetParam(), u"7"_s, QString(), points);
        const ReadTrack read = readBack(GetParam(), bytes);
        ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString() << bytes.constData();
        // With an empty name only the unit remains, with no trailing space.
        EXPECT_EQ(read.name, u"7"_s);
        EXPECT_EQ(read.points.size(), points.size());
        EXPECT_EQ(read.linePoints, 0);
    }
}

// Times are written in UTC whatever the console's zone: a track of a
// Denver evening crosses midnight UTC and the date with it.
TEST_P(TrackFormats, TrackCrossingMidnightUtcKeepsItsDatesAndOrder) {
    const test::ScopedTimeZone denver("America/Denver");
    // 17:59:30 local is 23:59:30Z. Adding 30.25 s crosses to 00:00:00.250Z on the 15th, and adding
    // 3600 s gives 00:59:30Z. Milliseconds are written only when they are not zero.
    const QDateTime evening(QDate(2026, 3, 14), QTime(17, 59, 30)); // local, UTC-6
    const QList<TrackPoint> points{
        point(evening, 39.75, -105.0, 30.0, u"N  "_s, u"Status 2"_s),
        point(evening.addMSecs(30250), 39.7512345678, -105.00000001, std::nullopt, u"E  "_s,
              u"Status 2"_s),
        point(evening.addSecs(3600), -33.5, 151.25, 0.0, u"S  "_s, u"Status 4"_s)};
    const ReadTrack read = readBack(GetParam(), write(GetParam(), u"4660"_s, u"Van"_s, points));
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.times, (QStringList{u"2026-03-14T23:59:30Z"_s, u"2026-03-15T00:00:00.250Z"_s,
                                       u"2026-03-15T00:59:30Z"_s}));
    ASSERT_EQ(read.points.size(), 3);
    EXPECT_NEAR(read.points[1].latitude, 39.7512346, 1e-9); // 7 decimals
    EXPECT_NEAR(read.points[1].longitude, -105.0, 1e-9);
    EXPECT_EQ(read.points[2], (GeoPoint{-33.5, 151.25}));
    // 30 mph × 1.609344 = 48.28032, written as 48.28. The absent speed stays empty, and 0 mph
    // gives 0.
    EXPECT_EQ(read.speedsKmh, (QStringList{u"48.28"_s, QString(), u"0"_s}));
    EXPECT_EQ(read.statuses, (QStringList{u"Status 2"_s, u"Status 2"_s, u"Status 4"_s}));
    // The GPX file carries no LineString, so only KML and GeoJSON count three places.
    EXPECT_EQ(read.linePoints, GetParam() == TrackFormat::Gpx ? 0 : 3);
}

// A device that takes no bytes (a full disk) is seen, so the file is not
// put in place as if whole.
TEST_P(TrackFormats, AFailedWriteIsSeen) {
    QBuffer buffer;
    // Opened read-only, the buffer refuses every write, which must leave ok() false.
    buffer.open(QIODevice::ReadOnly);
    TrackWriter writer(GetParam(), buffer, u"1"_s, u"One"_s);
    writer.begin();
    writer.add(point(QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC), 1, 2));
    writer.finish();
    EXPECT_FALSE(writer.ok());
}

TEST(TrackExport, FormatsAreNamedAndFoundBySuffix) {
    for (const TrackFormat format : kFormats)
        EXPECT_EQ(trackFormatForSuffix(trackFormatSuffix(format).toUpper()), format);
    EXPECT_EQ(trackFormatForSuffix(u"json"_s), TrackFormat::GeoJson);
    EXPECT_EQ(trackFormatForSuffix(u"csv"_s), std::nullopt);
}

} // namespace
} // namespace mapvale
