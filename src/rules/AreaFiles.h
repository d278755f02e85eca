#pragma once

#include "rules/Area.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace mapvale {

// Areas to and from the files other mapping tools read and write.
//
// GeoJSON (RFC 7946): a FeatureCollection, a Feature or a bare geometry. A
// Polygon is an area (its outer ring; holes are not kept); each polygon of
// a MultiPolygon is an area of its own; a Point with a "radius" property
// (metres) is a circle. Properties read: "name", "id", "colour" (or
// "color", "stroke", "fill"), "visible". Written the same way.
//
// KML 2.2: each Placemark with a Polygon (outerBoundaryIs), or a Point with
// ExtendedData "radius", inside any Document or Folder; MultiGeometry gives
// one area a polygon. The name is the Placemark's; the colour its
// PolyStyle or LineStyle colour (aabbggrr). Written the same way.
//
// Reading never trusts the file: at most kMaxAreas areas and kMaxCorners
// corners an area are taken, anything that is not a real place is left out
// and said in the problems, and nothing is fetched from elsewhere.
struct AreaFile {
    QList<Area> areas;
    QStringList problems;
};

namespace AreaFiles {
constexpr int kMaxAreas = 10000;
constexpr int kMaxCorners = 100000;
constexpr qsizetype kMaxBytes = 64LL * 1024 * 1024;

AreaFile readGeoJson(const QByteArray& bytes);
AreaFile readKml(const QByteArray& bytes);
// By the file's first bytes: KML when it looks like XML, else GeoJSON.
AreaFile read(const QByteArray& bytes);

QByteArray writeGeoJson(const QList<Area>& areas);
QByteArray writeKml(const QList<Area>& areas);
} // namespace AreaFiles

} // namespace mapvale
