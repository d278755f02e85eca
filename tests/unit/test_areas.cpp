// Named areas: which places are inside a circle or a polygon, how far a
// place is from the border, the index that finds the areas of a place, and
// the GeoJSON and KML files other mapping tools read and write.

#include "rules/Area.h"
#include "rules/AreaFiles.h"
#include "unit/QStringPrinter.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// A district of about 2 km by 1.1 km in Denver, a notch cut out of its
// north-east corner; and a 500 m circle around a school.
Area district() {
    Area area;
    area.id = u"north"_s;
    area.name = u"District North"_s;
    area.colour = u"#cc3300"_s;
    area.ring = {{39.750, -105.000}, {39.750, -104.980}, {39.755, -104.980},
                 {39.755, -104.990}, {39.760, -104.990}, {39.760, -105.000}};
    return area;
}
Area school() {
    Area area;
    area.id = u"school"_s;
    area.name = u"School Zone"_s;
    area.shape = Area::Shape::Circle;
    area.centre = {39.700, -104.950};
    area.radiusMetres = 500;
    return area;
}

TEST(Areas, InsideOutsideAndDistanceToTheBorder) {
    const struct {
        const char* what;
        Area area;
        GeoPoint place;
        bool inside;
        double borderMetres; // < 0: not checked
    } cases[] = {
        {"polygon middle", district(), {39.752, -104.995}, true, -1},
        {"in the notch", district(), {39.758, -104.985}, false, -1},
        {"below the notch", district(), {39.754, -104.985}, true, 111.2},
        {"west of it", district(), {39.755, -105.001}, false, 85.6},
        {"on the corner's line", district(), {39.755, -104.9999}, true, 8.6},
        {"circle centre", school(), {39.700, -104.950}, true, 500},
        {"circle, 450 m north", school(), {39.700 + 450 / 111195.0, -104.950}, true, 50},
        {"circle, 550 m north", school(), {39.700 + 550 / 111195.0, -104.950}, false, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.area.contains(c.place), c.inside);
        if (c.borderMetres >= 0) {
            EXPECT_NEAR(c.area.borderDistanceMetres(c.place), c.borderMetres, 1.0);
        }
    }
}

TEST(Areas, TheIndexFindsEveryAreaThatHoldsAPlaceAndFewOthers) {
    QList<Area> areas;
    // A grid of 30 × 30 small squares, a large one over all of them, and
    // the school.
    for (int row = 0; row < 30; ++row)
        for (int col = 0; col < 30; ++col) {
            Area square;
            square.id = QString::number(row * 30 + col);
            const double s = 39.5 + row * 0.01;
            const double w = -105.2 + col * 0.01;
            square.ring = {{s, w}, {s, w + 0.009}, {s + 0.009, w + 0.009}, {s + 0.009, w}};
            areas << square;
        }
    Area state;
    state.id = u"state"_s;
    state.ring = {{37, -109}, {37, -102}, {41, -102}, {41, -109}};
    areas << state << school();
    AreaIndex index;
    index.rebuild(areas);
    for (const GeoPoint place : {GeoPoint{39.5051, -105.1951}, GeoPoint{39.7, -104.95},
                                 GeoPoint{39.6955, -105.0555}, GeoPoint{38.0, -104.0}}) {
        std::vector<int> expected;
        for (int i = 0; i < areas.size(); ++i)
            if (areas[i].contains(place))
                expected.push_back(i);
        std::vector<int> found;
        const std::vector<int> candidates = index.candidates(place);
        EXPECT_LE(candidates.size(), 3u);
        for (int i : candidates)
            if (areas[i].contains(place))
                found.push_back(i);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << place.latitude << " " << place.longitude;
    }
}

TEST(AreaFiles, GeoJsonAndKmlKeepEveryAreaAsWritten) {
    const QList<Area> areas{district(), school()};
    for (const bool kml : {false, true}) {
        SCOPED_TRACE(kml ? "KML" : "GeoJSON");
        const QByteArray bytes = kml ? AreaFiles::writeKml(areas) : AreaFiles::writeGeoJson(areas);
        const AreaFile read = AreaFiles::read(bytes);
        EXPECT_TRUE(read.problems.isEmpty()) << read.problems.join(u'\n').toStdString();
        ASSERT_EQ(read.areas.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(read.areas[i].id, areas[i].id);
            EXPECT_EQ(read.areas[i].name, areas[i].name);
            EXPECT_EQ(read.areas[i].colour, areas[i].colour);
            EXPECT_EQ(read.areas[i].shape, areas[i].shape);
            EXPECT_DOUBLE_EQ(read.areas[i].radiusMetres, areas[i].radiusMetres);
            ASSERT_EQ(read.areas[i].ring.size(), areas[i].ring.size());
            for (qsizetype k = 0; k < areas[i].ring.size(); ++k) {
                EXPECT_NEAR(read.areas[i].ring[k].latitude, areas[i].ring[k].latitude, 1e-7);
                EXPECT_NEAR(read.areas[i].ring[k].longitude, areas[i].ring[k].longitude, 1e-7);
            }
        }
    }
}

TEST(AreaFiles, WhatOtherToolsWriteAndWhatIsNotAnArea) {
    const struct {
        const char* what;
        QByteArray bytes;
        QStringList names;
        int problems;
    } cases[] = {
        {"a bare polygon, holes dropped",
         R"({"type":"Polygon","coordinates":[[[-105,39],[-104,39],[-104,40],[-105,39]],
            [[-104.6,39.2],[-104.5,39.2],[-104.5,39.3],[-104.6,39.2]]]})",
         {u"Area 1"_s},
         0},
        {"a multipolygon is one area a polygon",
         R"({"type":"Feature","properties":{"name":"Depots","color":"#00FF00"},
            "geometry":{"type":"MultiPolygon","coordinates":[
              [[[-105,39],[-104,39],[-104,40]]],[[[-103,39],[-102,39],[-102,40]]]]}})",
         {u"Depots (1)"_s, u"Depots (2)"_s},
         0},
        {"a point without a radius, a line, a corner off the earth",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"name":"pin"},"geometry":{"type":"Point","coordinates":[1,2]}},
            {"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}},
            {"type":"Feature","properties":{"name":"bad"},"geometry":{"type":"Polygon",
              "coordinates":[[[-105,39],[-104,95],[-104,40]]]}}]})",
         {},
         3},
        {"not JSON", "{\"type\":", {}, 1},
        {"KML of another tool, in folders, with a multigeometry",
         R"(<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document><Folder>
            <Placemark><name>Yard &amp; Gate</name><Style><PolyStyle><color>7f0000ff</color></PolyStyle></Style>
              <MultiGeometry><Polygon><outerBoundaryIs><LinearRing><coordinates>
                -105,39,0 -104,39,0 -104,40,0 -105,39,0</coordinates></LinearRing></outerBoundaryIs>
                <innerBoundaryIs><LinearRing><coordinates>-104.6,39.2 -104.5,39.2 -104.5,39.3</coordinates>
                </LinearRing></innerBoundaryIs></Polygon></MultiGeometry></Placemark>
            <Placemark><name>Pin</name><Point><coordinates>-105,39</coordinates></Point></Placemark>
            </Folder></Document></kml>)",
         {u"Yard & Gate"_s},
         1},
        {"a DTD is refused",
         R"(<?xml version="1.0"?><!DOCTYPE kml [<!ENTITY a "aaaa">]><kml><Placemark/></kml>)",
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AreaFile read = AreaFiles::read(c.bytes);
        QStringList names;
        for (const Area& area : read.areas)
            names << area.name;
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(read.problems.size(), c.problems) << read.problems.join(u'\n').toStdString();
    }
    // The colour of another tool's KML (aabbggrr) is read as #rrggbb.
    EXPECT_EQ(AreaFiles::read(cases[4].bytes).areas.value(0).colour, u"#ff0000"_s);
    // The first polygon's ring, without its closing corner.
    EXPECT_EQ(AreaFiles::read(cases[0].bytes).areas.value(0).ring.size(), 3);
}

// What GDAL/OGR makes of a file: its features counted by `ogrinfo -al -so`
// and its rows as `ogr2ogr` writes them to CSV (geometry as WKT). Empty,
// with *why, when either fails.
struct OgrRead {
    int features = 0;
    QString csv;
};
std::optional<OgrRead> readWithOgr(const QString& file, QString* why) {
    OgrRead read;
    QProcess info;
    info.start(QStandardPaths::findExecutable(u"ogrinfo"_s), {u"-al"_s, u"-so"_s, file});
    if (!info.waitForFinished(30000) || info.exitCode() != 0) {
        *why = QString::fromUtf8(info.readAllStandardError());
        return std::nullopt;
    }
    static const QRegularExpression count(u"Feature Count: (\\d+)"_s);
    auto matches = count.globalMatch(QString::fromUtf8(info.readAllStandardOutput()));
    while (matches.hasNext())
        read.features += matches.next().captured(1).toInt();
    QProcess csv;
    csv.start(QStandardPaths::findExecutable(u"ogr2ogr"_s),
              {u"-f"_s, u"CSV"_s, u"/vsistdout/"_s, file, u"-lco"_s, u"GEOMETRY=AS_WKT"_s});
    if (!csv.waitForFinished(30000) || csv.exitCode() != 0) {
        *why = QString::fromUtf8(csv.readAllStandardError());
        return std::nullopt;
    }
    read.csv = QString::fromUtf8(csv.readAllStandardOutput());
    return read;
}

TEST(AreaFiles, OgrReadsTheFilesWritten) {
    if (QStandardPaths::findExecutable(u"ogrinfo"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"ogr2ogr"_s).isEmpty())
        GTEST_SKIP() << "ogrinfo and ogr2ogr (Debian package gdal-bin) are not installed: area "
                        "files are not checked against GDAL";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Area> areas{district(), school()};
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {{"areas.geojson", AreaFiles::writeGeoJson(areas)},
                 {"areas.kml", AreaFiles::writeKml(areas)}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QString::fromLatin1(f.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(f.bytes), f.bytes.size());
        file.close();
        QString why;
        const std::optional<OgrRead> read = readWithOgr(path, &why);
        ASSERT_TRUE(read) << why.toStdString();
        EXPECT_EQ(read->features, 2) << read->csv.toStdString();
        EXPECT_TRUE(read->csv.contains(u"District North"_s)) << read->csv.toStdString();
        EXPECT_TRUE(read->csv.contains(u"School Zone"_s)) << read->csv.toStdString();
        // The polygon's first corner and the circle's centre, longitude first.
        EXPECT_TRUE(read->csv.contains(u"POLYGON ((-105 39.75"_s)) << read->csv.toStdString();
        EXPECT_TRUE(read->csv.contains(u"POINT (-104.95 39.7"_s)) << read->csv.toStdString();
    }
}

} // namespace
