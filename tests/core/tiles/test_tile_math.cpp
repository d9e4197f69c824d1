/*
 * Checks the conversions between coordinates, tile numbers, quadkeys and distances against fixed
 * values, most of which can be worked out by hand. The tables concentrate on the limits: poles,
 * the date line, NaN, swapped bounds and zoom 30, where counts need 64 bits. A round trip ties
 * lat_lon_to_tile to its inverse, tile_to_lat_lon.
 */
#include "core/tiles/tile_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmar;

namespace {

TEST(TileMath, LatLonToTile) {
  struct Case {
    double lat, lon;
    int zoom;
    TileXY want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Out-of-range input is clamped, not wrapped: longitude 200 gives the last column, 15, where
  // wrapping to -160 would give column 0.
  const Case cases[] = {
      {0.0, 0.0, 0, {0, 0}},
      {0.0, 0.0, 1, {1, 1}},
      {10.0, -10.0, 1, {0, 0}},
      {39.915, 116.404, 10, {843, 387}},
      {-33.8688, 151.2093, 12, {3768, 2457}},
      {0.0, 180.0, 4, {15, 8}},       // +180 lands in the last column
      {0.0, -180.0, 4, {0, 8}},
      {0.0, 200.0, 4, {15, 8}},
      {89.0, 0.0, 5, {16, 0}},        // beyond the Mercator limit: first row
      {90.0, 0.0, 5, {16, 0}},
      {-90.0, 10.0, 5, {16, 31}},     // south pole: last row, no overflow
      {-89.0, 10.0, 22, {2213660, 4194303}},
      {nan, nan, 3, {0, 0}},
      {0.0, 0.0, 40, {1 << 29, 1 << 29}},  // zoom clamped to 30
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lat_lon_to_tile(c.lat, c.lon, c.zoom), c.want)
        << c.lat << "," << c.lon << " z" << c.zoom << " got " << lat_lon_to_tile(c.lat, c.lon, c.zoom).x
        << "," << lat_lon_to_tile(c.lat, c.lon, c.zoom).y;
  }
}

TEST(TileMath, TileCornersRoundTrip) {
  const LngLat nw = tile_to_lat_lon(0, 0, 0);
  EXPECT_DOUBLE_EQ(nw.lng, -180.0);
  EXPECT_NEAR(nw.lat, 85.0511287798, 1e-9);
  const LngLat se = tile_to_lat_lon(1, 1, 0);
  EXPECT_DOUBLE_EQ(se.lng, 180.0);
  EXPECT_NEAR(se.lat, -85.0511287798, 1e-9);
  // At zoom 2 the line between rows 1 and 2 of the four is the equator.
  EXPECT_DOUBLE_EQ(tile_to_lat_lon(2, 2, 2).lat, 0.0);
  // The centre of every tile maps back to the tile itself.
  for (int z : {1, 7, 15, 22}) {
    const int n = 1 << z;
    for (int x : {0, n / 3, n - 1}) {
      for (int y : {0, n / 5, n / 2, n - 1}) {
        const LngLat a = tile_to_lat_lon(x, y, z);
        const LngLat b = tile_to_lat_lon(x + 1, y + 1, z);
        // Centres are used because a corner lies on the border of several tiles, where rounding
        // could choose a neighbour.
        EXPECT_EQ(lat_lon_to_tile((a.lat + b.lat) / 2, (a.lng + b.lng) / 2, z), (TileXY{x, y}))
            << z << "/" << x << "/" << y;
      }
    }
  }
}

TEST(TileMath, TileCountForRange) {
  struct Case {
    double min_lat, max_lat, min_lon, max_lon;
    int min_z, max_z;
    std::int64_t want;
  };
  // Zoom z has 4^z tiles in all, so zooms 0 to 2 give 1 + 4 + 16 = 21 and zooms 0 to 30 give (4^31
  // - 1) / 3.
  const Case cases[] = {
      {-85, 85, -180, 180, 0, 2, 21},
      {85, -85, 180, -180, 0, 2, 21},  // swapped bounds count the same
      {-85, 85, -180, 180, 3, 2, 0},   // empty zoom range
      {39.9, 39.9, 116.4, 116.4, 5, 9, 5},
      {-90, 90, -180, 180, 30, 30, std::int64_t{1} << 60},  // 64-bit count at the top zoom
      {-90, 90, -180, 180, 0, 30, ((std::int64_t{1} << 62) - 1) / 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculate_tile_count_for_range(c.min_lat, c.max_lat, c.min_lon, c.max_lon, c.min_z, c.max_z),
              c.want)
        << c.min_z << ".." << c.max_z;
  }
}

TEST(TileMath, Quadkeys) {
  struct Case {
    std::int64_t x, y;
    int z;
    const char* want;
  };
  // Each digit is the x bit plus twice the y bit, highest bit first: x = 011 and y = 101 give 2,
  // 1, 3. Zoom 0 has no digits.
  const Case cases[] = {
      {3, 5, 3, "213"}, {0, 0, 0, ""}, {1, 1, 1, "3"}, {1, 0, 1, "1"}, {0, 1, 1, "2"},
      {35210, 21493, 16, "1202102332221212"}, {(1 << 30) - 1, 0, 30, "111111111111111111111111111111"},
  };
  for (const auto& c : cases) EXPECT_EQ(xy_to_quadkey(c.x, c.y, c.z), QString(c.want)) << c.want;
}

TEST(TileMath, MetricExtent) {
  const MetricExtent m = convert_to_metric(-0.5, 0.5, 0.0, 1.0);
  EXPECT_NEAR(m.width_km, 111.32, 1e-9);
  EXPECT_NEAR(m.height_km, 111.32, 1e-9);
  EXPECT_NEAR(m.perimeter_km, 445.28, 1e-9);
  EXPECT_NEAR(m.area_km2, 111.32 * 111.32, 1e-6);
  // Width shrinks with the cosine of the middle latitude, here cos 60 = 0.5, while height does not
  // change.
  const MetricExtent n = convert_to_metric(59.5, 60.5, 0.0, 1.0);
  EXPECT_NEAR(n.height_km, 111.32, 1e-9);
  EXPECT_NEAR(n.width_km, 111.32 / 2, 1e-9);
  // Swapped bounds keep their sign in both sides, yet the area stays positive.
  const MetricExtent r = convert_to_metric(0.5, -0.5, 1.0, 0.0);
  EXPECT_LT(r.width_km, 0.0);
  EXPECT_LT(r.height_km, 0.0);
  EXPECT_GT(r.area_km2, 0.0);
}

}  // namespace
