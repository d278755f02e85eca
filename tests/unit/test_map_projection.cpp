/*
 * Checks the mercator helpers against tile numbers, tile corners, world units and ground
 * resolution worked out independently. It also checks the flip between north-counted and
 * south-counted rows and tile validity. It then decodes a fixed position line with varied
 * coordinates to confirm which ones give a place in degrees.
 */
#include "map/Projection.h"
#include "rx/PositionDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mapvale {
namespace {

using mercator::LatLon;
using mercator::TileId;

// Places and the tiles holding them, worked out independently of this code
// with the usual slippy-map formulas.
struct TileCase {
    double lat;
    double lon;
    int z;
    TileId expected;
};

// At z 1, longitude 0 lies halfway across the two columns ((0 + 180) / 360 * 2 = 1) and the
// equator halfway down the two rows, giving {1, 1, 1}; at z 0 the single tile {0, 0, 0} holds
// everything.
const TileCase kTileCases[] = {
    {0.0, 0.0, 0, {0, 0, 0}},
    {0.0, 0.0, 1, {1, 1, 1}},
    {51.5074, -0.1278, 10, {10, 511, 340}},
    {39.7464735, -104.9856267, 15, {15, 6827, 12435}},
    {-33.8688, 151.2093, 12, {12, 3768, 2457}},
    {35.6762, 139.6503, 18, {18, 232762, 103231}},
    {85.0, 179.9, 5, {5, 31, 0}},
    {-85.0, -180.0, 3, {3, 0, 7}},
    {38.908478, -77.440872, 14, {14, 4667, 6266}},
    // Beyond the square world's edge: clamped to its last row.
    {89.9, 0.0, 2, {2, 2, 0}},
    {-89.9, 0.0, 2, {2, 2, 3}},
};

TEST(MapProjection, PlacesFallInTheirKnownTiles) {
    for (const TileCase& c : kTileCases) {
        const TileId tile = mercator::tileAt({c.lat, c.lon}, c.z);
        EXPECT_EQ(tile, c.expected)
            << c.lat << "," << c.lon << " z" << c.z << " gave " << tile.x << "," << tile.y;
    }
}

TEST(MapProjection, TileCornersAndWorldUnitsMatchKnownValues) {
    struct Corner {
        TileId tile;
        double lat;
        double lon;
    };
    // Each expected value is the tile's north-west corner: column 7 of 8 at z 3 starts at 7 / 8 *
    // 360 - 180 = 135, and row 0 starts at the square world's top edge, about 85.0511.
    const Corner corners[] = {
        {{1, 1, 1}, 0.0, 0.0},
        {{10, 511, 340}, 51.6180165487737, -0.3515625},
        {{15, 6826, 12436}, 39.740986355883564, -105.00732421875},
        {{3, 7, 0}, 85.0511287798066, 135.0},
    };
    for (const Corner& c : corners) {
        const LatLon nw = mercator::tileNorthWest(c.tile);
        EXPECT_NEAR(nw.lat, c.lat, 1e-9);
        EXPECT_NEAR(nw.lon, c.lon, 1e-9);
    }
    // World units run from 0 to 1 across the square world: x = (lon + 180) / 360, here 75.0143733
    // / 360 = 0.2083733.
    const QPointF world = mercator::toWorld({39.7464735, -104.9856267});
    EXPECT_NEAR(world.x(), 0.20837325916666669, 1e-12);
    EXPECT_NEAR(world.y(), 0.3794967786557173, 1e-12);
    // fromWorld must undo toWorld to within 1e-9 of a degree.
    const LatLon back = mercator::fromWorld(world);
    EXPECT_NEAR(back.lat, 39.7464735, 1e-9);
    EXPECT_NEAR(back.lon, -104.9856267, 1e-9);
    EXPECT_NEAR(mercator::metresPerPixel(39.7464735, 15), 3.6731870671679085, 1e-9);
}

TEST(MapProjection, TmsRowsCountFromTheSouth) {
    // tmsRow gives 2^z - 1 - y, so (3, 2) gives 7 - 2 = 5, and applying it twice returns the row
    // it started with.
    EXPECT_EQ(mercator::tmsRow(0, 0), 0);
    EXPECT_EQ(mercator::tmsRow(1, 0), 1);
    EXPECT_EQ(mercator::tmsRow(3, 2), 5);
    EXPECT_EQ(mercator::tmsRow(15, 12435), 32767 - 12435);
    EXPECT_EQ(mercator::tmsRow(15, mercator::tmsRow(15, 12435)), 12435);
    // x and y must each lie in 0 to 2^z - 1, so 4 is outside z 2; zoom 23 lies above the accepted
    // zooms.
    EXPECT_TRUE(mercator::isValid({2, 3, 3}));
    EXPECT_FALSE(mercator::isValid({2, 4, 0}));
    EXPECT_FALSE(mercator::isValid({2, 0, -1}));
    EXPECT_FALSE(mercator::isValid({23, 0, 0}));
}

// A position line's coordinates become the report's place in degrees, the
// place everything after the board (the map among them) takes.
TEST(MapProjection, ReportedPositionsReadAsPlaces) {
    struct Case {
        const char* coordinates; // latitude, N/S, longitude, E/W
        bool valid;
        double lat;
        double lon;
    };
    // 3944.7841 reads as 39 degrees plus 44.7841 / 60 = 0.7464017, and S or W make the value
    // negative; 60 or more minutes, a latitude past 90, a longitude past 180 or empty fields leave
    // no place.
    const Case cases[] = {
        {"3944.7841,N,10459.1376,W", true, 39.746401666666664, -104.98562666666666},
        {"3854.5087,N,07726.4523,W", true, 38.908478333, -77.440871667},
        {"3352.1280,S,15112.5580,E", true, -33.8688, 151.2093},
        {"3960.0000,N,10459.1376,W", false, 0, 0},
        {"9100.0000,N,10459.1376,W", false, 0, 0},
        {"3944.7841,N,18100.0000,W", false, 0, 0},
        {",,,", false, 0, 0},
        {"3944.7841,N,,", false, 0, 0},
    };
    for (const Case& c : cases) {
        const QByteArray line = QByteArrayLiteral("00300>GPRMC,125106,A,") + c.coordinates +
                                QByteArrayLiteral(",10.0,95.3,241011,#0001B0E0\x05,,");
        const auto position = DecodePosition(line, 9);
        // The position decodes in every case; only its point is left empty when the coordinates
        // are unusable.
        ASSERT_TRUE(position.has_value()) << c.coordinates;
        const std::optional<GeoPoint> place = position->point;
        ASSERT_EQ(place.has_value(), c.valid) << c.coordinates;
        if (place) {
            EXPECT_NEAR(place->latitude, c.lat, 1e-8) << c.coordinates;
            EXPECT_NEAR(place->longitude, c.lon, 1e-8) << c.coordinates;
        }
    }
}

} // namespace
} // namespace mapvale
