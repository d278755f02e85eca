#pragma once

#include "events/Report.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace mapvale {

// A named place the rules watch: a circle (centre and radius) or a polygon
// (its outer ring, corners in order, not closed). Coordinates in degrees.
struct Area {
    enum class Shape { Circle, Polygon };

    QString id;
    QString name;
    QString colour = QStringLiteral("#2a7ab0"); // "#rrggbb"
    bool visible = true;
    Shape shape = Shape::Polygon;
    GeoPoint centre;
    double radiusMetres = 0.0;
    QList<GeoPoint> ring;

    struct Bounds {
        double south = 0, west = 0, north = 0, east = 0;
        bool contains(const GeoPoint& p) const {
            return p.latitude >= south && p.latitude <= north && p.longitude >= west &&
                   p.longitude <= east;
        }
    };
    Bounds bounds() const;
    bool contains(const GeoPoint& p) const;
    // How far a place is from the border, in metres (inside or out).
    double borderDistanceMetres(const GeoPoint& p) const;
    // A circle with a radius, or a polygon of three corners or more, every
    // coordinate a real place.
    bool isValid() const;

    friend bool operator==(const Area&, const Area&) = default;
};

// Great-circle distance in metres (a sphere of the earth's mean radius).
double greatCircleMetres(const GeoPoint& a, const GeoPoint& b);

// Finds the areas a place may be in without testing every area: each area
// is listed in the cells of a grid its bounding box covers, so a place is
// tested only against the areas of its own cell.
class AreaIndex {
public:
    static constexpr double kCellDegrees = 0.05;

    void rebuild(const QList<Area>& areas);
    // Indexes into the areas rebuild() was given whose box holds the place.
    std::vector<int> candidates(const GeoPoint& p) const;

private:
    static quint64 cellOf(double latitude, double longitude);
    QHash<quint64, std::vector<int>> m_cells;
    // Areas too large for the grid (more than kMaxCells cells): always tested.
    std::vector<int> m_large;
    QList<Area::Bounds> m_bounds;
};

} // namespace mapvale
