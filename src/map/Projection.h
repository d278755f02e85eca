#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace mapvale {

// Web Mercator, as raster tile servers cut the world: the world is a square
// of side 1 ("world units"), x growing east from 180°W, y growing south from
// about 85.05°N; at zoom z it is 2^z tiles of 256 pixels on a side, tile
// (x, y) counted from the top left.
namespace mercator {

constexpr int kTileSize = 256;
constexpr int kMaxZoom = 22;
// The latitude at which the square world ends, north and south.
constexpr double kMaxLatitude = 85.0511287798066;
constexpr double kEarthRadiusM = 6378137.0;

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
    friend bool operator==(const LatLon&, const LatLon&) = default;
};

struct TileId {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileId&, const TileId&) = default;
};

// World units of a place; latitudes beyond kMaxLatitude are clamped and
// longitudes wrapped into -180..180.
QPointF toWorld(LatLon place);
LatLon fromWorld(QPointF world);

// Tiles on a side at zoom z: 2^z.
std::int64_t tilesPerSide(int z);
// World pixels on a side at zoom z (which may be fractional).
double worldPixels(double zoom);

// The tile that holds the place at zoom z.
TileId tileAt(LatLon place, int z);
// The north-west corner of a tile.
LatLon tileNorthWest(TileId tile);
// False for a zoom outside 0..kMaxZoom or a column or row outside the world.
bool isValid(TileId tile);
// MBTiles numbers rows from the south (TMS): row = 2^z - 1 - y. The same
// formula turns a TMS row back into y.
int tmsRow(int z, int y);

// Ground metres per screen pixel at a latitude and zoom.
double metresPerPixel(double lat, double zoom);

size_t qHash(const TileId& tile, size_t seed = 0) noexcept;

} // namespace mercator

} // namespace mapvale
