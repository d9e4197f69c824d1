#pragma once
// Web Mercator tile pyramid arithmetic (256-pixel tiles, XYZ numbering: column 0 at -180,
// row 0 at the north) and the flat-earth size of a box. Pure functions of doubles.
#include "core/geo/datum_shift.h"

#include <QString>

#include <cstdint>

namespace velmar {

// Zooms are limited to 0..MAX_TILE_ZOOM so indices fit an int and counts an int64.
inline constexpr int MAX_TILE_ZOOM = 30;
// Latitude of the northern edge of row 0.
inline constexpr double MERCATOR_MAX_LAT = 85.05112877980659;

struct TileXY {
  int x = 0;
  int y = 0;
  bool operator==(const TileXY& o) const { return x == o.x && y == o.y; }
};

struct MetricExtent {
  double width_km = 0.0;
  double height_km = 0.0;
  double perimeter_km = 0.0;
  double area_km2 = 0.0;
};

// The tile holding the point, each index clamped to 0..2^zoom-1 (poles and +180 included;
// NaN gives 0). A zoom outside 0..MAX_TILE_ZOOM is clamped to that range.
TileXY lat_lon_to_tile(double lat, double lon, int zoom);

// North-west corner of the tile (lng, lat); (x+1, y+1) gives the south-east corner.
LngLat tile_to_lat_lon(std::int64_t x, std::int64_t y, int zoom);

// Tiles of the box over min_zoom..max_zoom inclusive; 0 for an empty zoom range. Swapped
// bounds count the same.
std::int64_t calculate_tile_count_for_range(double min_lat, double max_lat, double min_lon,
                                            double max_lon, int min_zoom, int max_zoom);

// Flat-earth size at 111.32 km per degree; reversed bounds give negative values.
MetricExtent convert_to_metric(double min_lat, double max_lat, double min_lon, double max_lon);

// Bing quadkey: z digits, most significant level first; empty at zoom 0.
QString xy_to_quadkey(std::int64_t x, std::int64_t y, int z);

// Web Mercator y of a latitude in degrees (ln(tan(pi/4 + lat/2))), for pixel rows in a tile.
double mercator_y(double lat);

}  // namespace velmar
