/*
 * Converts between latitude and longitude, Web Mercator world units and tile numbers. toWorld and
 * fromWorld do the projection; the tile functions scale world units by tilesPerSide and truncate
 * to whole columns and rows.
 */
#include "map/Projection.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mapvale {
namespace mercator {

QPointF toWorld(LatLon place) {
    const double lat = std::clamp(place.lat, -kMaxLatitude, kMaxLatitude);
    // std::fmod keeps the sign of its dividend, so -190° gives fmod(-10, 360) = -10, then 350
    // after adding 360, and x = 0.972.
    double lon = std::fmod(place.lon + 180.0, 360.0);
    if (lon < 0)
        lon += 360.0;
    const double phi = lat * std::numbers::pi / 180.0;
    const double x = lon / 360.0;
    // At the equator tan(0) = 0 gives y = 0.5; at kMaxLatitude asinh(tan(phi)) is about pi, giving
    // y about 0. The clamp only catches rounding.
    const double y = (1.0 - std::asinh(std::tan(phi)) / std::numbers::pi) / 2.0;
    return {x, std::clamp(y, 0.0, 1.0)};
}

LatLon fromWorld(QPointF world) {
    const double lon = world.x() * 360.0 - 180.0;
    const double lat =
        std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * world.y()))) * 180.0 / std::numbers::pi;
    return {lat, lon};
}

std::int64_t tilesPerSide(int z) {
    // Zoom is clamped so the shift stays within 64 bits; a zoom below 0 counts as 0, one above
    // kMaxZoom as kMaxZoom.
    return std::int64_t{1} << std::clamp(z, 0, kMaxZoom);
}

double worldPixels(double zoom) {
    return kTileSize * std::exp2(zoom);
}

TileId tileAt(LatLon place, int z) {
    z = std::clamp(z, 0, kMaxZoom);
    const QPointF world = toWorld(place);
    const auto n = tilesPerSide(z);
    const auto column =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(world.x() * double(n)), 0, n - 1);
    // At the south limit y can reach exactly 1.0, which would be row n; the clamp keeps it at n -
    // 1.
    const auto row =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(world.y() * double(n)), 0, n - 1);
    return {z, static_cast<int>(column), static_cast<int>(row)};
}

LatLon tileNorthWest(TileId tile) {
    const double n = double(tilesPerSide(tile.z));
    return fromWorld({tile.x / n, tile.y / n});
}

bool isValid(TileId tile) {
    if (tile.z < 0 || tile.z > kMaxZoom)
        return false;
    const auto n = tilesPerSide(tile.z);
    return tile.x >= 0 && tile.y >= 0 && tile.x < n && tile.y < n;
}

// At z = 2, y = 0 gives row 3 and y = 3 gives row 0.
int tmsRow(int z, int y) {
    return static_cast<int>(tilesPerSide(z) - 1 - y);
}

double metresPerPixel(double lat, double zoom) {
    const double circumference = 2.0 * std::numbers::pi * kEarthRadiusM;
    return circumference * std::cos(lat * std::numbers::pi / 180.0) / worldPixels(zoom);
}

size_t qHash(const TileId& tile, size_t seed) noexcept {
    return qHashMulti(seed, tile.z, tile.x, tile.y);
}

} // namespace mercator

} // namespace mapvale
