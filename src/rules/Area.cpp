/*
 * Geometry for watched areas: great-circle distance, containment, distance to the border,
 * validity, and a grid index that narrows which areas a position must be tested against. Polygons
 * are handled on a flat plane centred on the tested place itself, so that place is the origin and
 * each test reduces to signs and distances from (0,0). AreaIndex::rebuild() keeps each area's
 * bounding box and lists the area either in every grid cell its box covers or, past the cell
 * limit, in a list tested for every place. candidates() returns indexes into the list most
 * recently passed to rebuild().
 */
#include "rules/Area.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace mapvale {

namespace {

// Mean earth radius in metres, shared by the great-circle formula and the flat projection so that
// their distances agree.
constexpr double kAreaEarthRadiusM = 6371008.8;
constexpr int kAreaMaxCells = 4096;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Metres east and north of an origin, on a plane that touches the earth
// there: exact enough for the distances of one area.
struct LocalPlane {
    double lat0;
    double lon0;
    double cosLat;
    explicit LocalPlane(const GeoPoint& origin)
        : lat0(origin.latitude), lon0(origin.longitude), cosLat(std::cos(radians(lat0))) {}
    // Longitude differences are wrapped into -180..180, so a ring across the antimeridian projects
    // as one piece: from 179 to -179 is +2 degrees, not -358.
    void project(const GeoPoint& p, double& x, double& y) const {
        double dLon = p.longitude - lon0;
        if (dLon > 180)
            dLon -= 360;
        else if (dLon < -180)
            dLon += 360;
        x = radians(dLon) * cosLat * kAreaEarthRadiusM;
        y = radians(p.latitude - lat0) * kAreaEarthRadiusM;
    }
};

bool realPlace(const GeoPoint& p) {
    return std::isfinite(p.latitude) && std::isfinite(p.longitude) && p.latitude >= -90 &&
           p.latitude <= 90 && p.longitude >= -180 && p.longitude <= 180;
}

} // namespace

double greatCircleMetres(const GeoPoint& a, const GeoPoint& b) {
    const double dLat = radians(b.latitude - a.latitude);
    const double dLon = radians(b.longitude - a.longitude);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(radians(a.latitude)) * std::cos(radians(b.latitude)) *
                         std::sin(dLon / 2) * std::sin(dLon / 2);
    // Haversine formula; min() keeps asin's argument from passing 1 through rounding when the
    // points are nearly antipodal.
    return 2 * kAreaEarthRadiusM * std::asin(std::min(1.0, std::sqrt(h)));
}

Area::Bounds Area::bounds() const {
    Bounds box;
    if (shape == Shape::Circle) {
        // Latitude span of the radius in degrees. The longitude span grows as 1/cos(latitude),
        // floored at 1e-6 so the poles do not divide by zero, and is capped at 180. Example: 1000
        // m at the equator is about 0.009 degrees each way. The box is neither wrapped at ±180 nor
        // clipped at the poles.
        const double dLat = radiusMetres / kAreaEarthRadiusM * 180.0 / std::numbers::pi;
        const double cosLat = std::max(1e-6, std::cos(radians(centre.latitude)));
        const double dLon = std::min(180.0, dLat / cosLat);
        box = {centre.latitude - dLat, centre.longitude - dLon, centre.latitude + dLat,
               centre.longitude + dLon};
        return box;
    }
    // An empty ring leaves all-zero bounds.
    if (ring.isEmpty())
        return box;
    box = {ring.first().latitude, ring.first().longitude, ring.first().latitude,
           ring.first().longitude};
    // Plain minimum and maximum of the raw corner coordinates.
    for (const GeoPoint& p : ring) {
        box.south = std::min(box.south, p.latitude);
        box.north = std::max(box.north, p.latitude);
        box.west = std::min(box.west, p.longitude);
        box.east = std::max(box.east, p.longitude);
    }
    return box;
}

bool Area::contains(const GeoPoint& p) const {
    if (shape == Shape::Circle)
        return greatCircleMetres(centre, p) <= radiusMetres;
    // Ray casting on the plane of the place itself.
    const LocalPlane plane(p);
    // Every edge that straddles the x axis flips inside when it crosses the positive x axis, and
    // an odd count of crossings means inside. An edge lying on y = 0 never counts, since (yi > 0)
    // equals (yj > 0) for it.
    bool inside = false;
    const qsizetype n = ring.size();
    // j trails i and starts at the last corner, so the closing edge is tested without the first
    // corner being stored twice.
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        double xi, yi, xj, yj;
        plane.project(ring[i], xi, yi);
        plane.project(ring[j], xj, yj);
        if ((yi > 0) != (yj > 0)) {
            const double x = xi + (0 - yi) * (xj - xi) / (yj - yi);
            if (x > 0)
                inside = !inside;
        }
    }
    return inside;
}

double Area::borderDistanceMetres(const GeoPoint& p) const {
    if (shape == Shape::Circle)
        return std::abs(greatCircleMetres(centre, p) - radiusMetres);
    const LocalPlane plane(p);
    double best = std::numeric_limits<double>::infinity();
    const qsizetype n = ring.size();
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        double ax, ay, bx, by;
        plane.project(ring[j], ax, ay);
        plane.project(ring[i], bx, by);
        const double dx = bx - ax;
        const double dy = by - ay;
        const double length2 = dx * dx + dy * dy;
        // t is where the origin's perpendicular foot falls on the segment a to b, clamped to its
        // ends; a zero-length edge uses its corner.
        const double t = length2 > 0 ? std::clamp(-(ax * dx + ay * dy) / length2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
    }
    // An empty ring gives infinity.
    return best;
}

bool Area::isValid() const {
    if (shape == Shape::Circle)
        return realPlace(centre) && std::isfinite(radiusMetres) && radiusMetres > 0 &&
               radiusMetres <= 1.0e7;
    return ring.size() >= 3 && std::all_of(ring.begin(), ring.end(), realPlace);
}

quint64 AreaIndex::cellOf(double latitude, double longitude) {
    // Rows count from the south pole and columns from longitude -180; the row fills the high 32
    // bits and the column the low ones. Example: latitude 0.07, longitude 0.07 gives row
    // floor(90.07/0.05) = 1801 and column 3601.
    const auto row = static_cast<qint64>(std::floor((latitude + 90.0) / kCellDegrees));
    const auto column = static_cast<qint64>(std::floor((longitude + 180.0) / kCellDegrees));
    return (static_cast<quint64>(row) << 32) | static_cast<quint32>(column);
}

void AreaIndex::rebuild(const QList<Area>& areas) {
    m_cells.clear();
    m_large.clear();
    m_bounds.clear();
    for (int i = 0; i < areas.size(); ++i) {
        const Area::Bounds box = areas[i].bounds();
        m_bounds.append(box);
        const auto row0 = static_cast<qint64>(std::floor((box.south + 90.0) / kCellDegrees));
        const auto row1 = static_cast<qint64>(std::floor((box.north + 90.0) / kCellDegrees));
        const auto col0 = static_cast<qint64>(std::floor((box.west + 180.0) / kCellDegrees));
        const auto col1 = static_cast<qint64>(std::floor((box.east + 180.0) / kCellDegrees));
        // A box covering more than kAreaMaxCells cells goes to m_large instead of filling
        // thousands of cells.
        if ((row1 - row0 + 1) * (col1 - col0 + 1) > kAreaMaxCells) {
            m_large.push_back(i);
            continue;
        }
        for (qint64 row = row0; row <= row1; ++row)
            for (qint64 col = col0; col <= col1; ++col)
                m_cells[(static_cast<quint64>(row) << 32) | static_cast<quint32>(col)].push_back(i);
    }
}

std::vector<int> AreaIndex::candidates(const GeoPoint& p) const {
    std::vector<int> found;
    // A cell can reach past an area's box, so each grid hit is filtered by the exact box. The
    // area's shape itself is not tested here.
    const auto cell = m_cells.constFind(cellOf(p.latitude, p.longitude));
    if (cell != m_cells.constEnd())
        for (int i : *cell)
            if (m_bounds[i].contains(p))
                found.push_back(i);
    for (int i : m_large)
        if (m_bounds[i].contains(p))
            found.push_back(i);
    return found;
}

} // namespace mapvale
