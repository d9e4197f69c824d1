/*
 * Maps degrees to Web Mercator tile indices and back, counts the tiles of a box, sizes a box in
 * kilometres and writes quadkeys. lat_lon_to_tile clamps both its latitude and its results, and
 * the range count calls it for two opposite corners at each zoom. The functions share no mutable
 * state, so they need no order of calls.
 */
#include "core/tiles/tile_math.h"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

constexpr double PI = 3.14159265358979323846;

int clamp_zoom(int zoom) { return std::clamp(zoom, 0, MAX_TILE_ZOOM); }

// Truncation toward zero, then clamped to 0..n-1 before the conversion (no overflow, NaN -> 0).
int tile_index(double v, double n) {
  // Written as a negation because NaN fails the comparison and so gives 0 instead of reaching the
  // cast.
  if (!(v >= 1.0)) return 0;
  if (v >= n - 1.0) return static_cast<int>(n - 1.0);
  return static_cast<int>(v);
}

}  // namespace

TileXY lat_lon_to_tile(double lat, double lon, int zoom) {
  const double n = std::ldexp(1.0, clamp_zoom(zoom));
  // Clamped first: at the poles tan and 1/cos blow up (and -90 would give log(0)).
  const double clat = std::clamp(lat, -MERCATOR_MAX_LAT, MERCATOR_MAX_LAT);
  const double phi = clat * PI / 180.0;
  const double fx = (lon + 180.0) / 360.0 * n;
  // At the equator the logarithm is 0 and fy is n/2, so latitude 0 at zoom 1 gives row 1.
  const double fy = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / PI) / 2.0 * n;
  return {tile_index(fx, n), tile_index(fy, n)};
}

LngLat tile_to_lat_lon(std::int64_t x, std::int64_t y, int zoom) {
  const double n = std::ldexp(1.0, clamp_zoom(zoom));
  const double lon = static_cast<double>(x) / n * 360.0 - 180.0;
  const double lat = std::atan(std::sinh(PI * (1.0 - 2.0 * static_cast<double>(y) / n))) * 180.0 / PI;
  return {lon, lat};
}

std::int64_t calculate_tile_count_for_range(double min_lat, double max_lat, double min_lon,
                                            double max_lon, int min_zoom, int max_zoom) {
  std::int64_t total = 0;
  for (int z = std::max(min_zoom, 0); z <= std::min(max_zoom, MAX_TILE_ZOOM); ++z) {
    const TileXY a = lat_lon_to_tile(max_lat, min_lon, z);
    const TileXY b = lat_lon_to_tile(min_lat, max_lon, z);
    const std::int64_t w = std::abs(static_cast<std::int64_t>(b.x) - a.x) + 1;
    const std::int64_t h = std::abs(static_cast<std::int64_t>(b.y) - a.y) + 1;
    // The product is taken in 64 bits, since zoom 30 alone can add 2^60 tiles.
    total += w * h;
  }
  return total;
}

MetricExtent convert_to_metric(double min_lat, double max_lat, double min_lon, double max_lon) {
  const double centre = (min_lat + max_lat) / 2.0;
  const double km_per_lat = 111.32;
  // A degree of longitude shrinks with the cosine of the middle latitude: at 60 degrees it is
  // 55.66 km.
  const double km_per_lon = 111.32 * std::cos(centre * PI / 180.0);
  MetricExtent m;
  m.width_km = (max_lon - min_lon) * km_per_lon;
  m.height_km = (max_lat - min_lat) * km_per_lat;
  m.perimeter_km = 2.0 * (m.width_km + m.height_km);
  m.area_km2 = m.width_km * m.height_km;
  return m;
}

QString xy_to_quadkey(std::int64_t x, std::int64_t y, int z) {
  QString key;
  key.reserve(std::max(z, 0));
  // Tile (3, 5) at zoom 3 has the bits 011 and 101, which read from the top give "213". The cap of
  // 62 keeps the shift inside a signed 64-bit value.
  for (int i = std::min(z, 62); i > 0; --i) {
    const std::int64_t mask = std::int64_t{1} << (i - 1);
    int digit = 0;
    if (x & mask) digit += 1;
    if (y & mask) digit += 2;
    key.append(QChar('0' + digit));
  }
  return key;
}

double mercator_y(double lat) { return std::log(std::tan(PI / 4.0 + lat * PI / 360.0)); }

}  // namespace velmar
