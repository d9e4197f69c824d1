/*
 * Counts tiles for a download request in three ways: by the plain box, by an area ratio, and by
 * walking the tile list. The last two first build a region from the polygons and fall back to the
 * box when none is usable. Only the walk can be stopped, and it reports after each zoom level.
 */
#include "core/tiles/tile_estimate.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/tiles/tile_list.h"
#include "core/tiles/tile_math.h"
#include "core/tiles/tile_region.h"

namespace velmar {

namespace {

// Tiles skipped per step of the precise count: small enough that a stop is seen within a few
// milliseconds even where every column holds a tile or two, large enough to cost nothing.
constexpr std::int64_t kSkipStep = std::int64_t(1) << 16;

// Shoelace sum in square degrees. The ring must repeat its first point at the end, since no
// closing edge is added; abs makes the direction irrelevant. For (0,0), (2,0), (2,1), (0,1), (0,0)
// the sum is 4 and the area 2.
double ring_area(const std::vector<LngLat>& ring) {
  double twice = 0.0;
  for (size_t i = 0; i + 1 < ring.size(); ++i) twice += ring[i].lng * ring[i + 1].lat - ring[i + 1].lng * ring[i].lat;
  return std::abs(twice) / 2.0;
}

std::shared_ptr<const TileRegion> usable_region(const TileEstimateRequest& r) {
  if (!r.polygons || r.polygons->empty()) return nullptr;
  auto region = std::make_shared<const TileRegion>(*r.polygons);
  return region->empty() ? nullptr : region;
}

}  // namespace

std::int64_t box_tile_count(const TileEstimateRequest& r) {
  return calculate_tile_count_for_range(r.min_lat, r.max_lat, r.min_lon, r.max_lon, r.min_zoom, r.max_zoom);
}

std::int64_t approximate_tile_count(const TileEstimateRequest& r) {
  const std::shared_ptr<const TileRegion> region = usable_region(r);
  if (!region) return box_tile_count(r);
  double area = 0.0;
  // Starts inside out, so the first polygon's bounds replace all four values.
  double west = 180.0, south = 90.0, east = -180.0, north = -90.0;
  for (const RegionPolygon& p : region->polygons()) {
    area += ring_area(p.shell);
    for (const auto& hole : p.holes) area -= ring_area(hole);
    west = std::min(west, p.west);
    south = std::min(south, p.south);
    east = std::max(east, p.east);
    north = std::max(north, p.north);
  }
  const double bounds_area = (east - west) * (north - south);
  // Overlapping polygons can add up to more than their bounds, hence the clamp. Bounds without
  // area would divide by zero, so the ratio becomes 1. An area of 2 in bounds of 8 gives 0.25,
  // turning 101 tiles into 25.
  const double ratio = bounds_area > 0.0 ? std::clamp(area / bounds_area, 0.0, 1.0) : 1.0;
  const std::int64_t boxes = calculate_tile_count_for_range(south, north, west, east, r.min_zoom, r.max_zoom);
  return static_cast<std::int64_t>(std::floor(static_cast<long double>(boxes) * ratio));
}

std::optional<std::int64_t> precise_tile_count(const TileEstimateRequest& r, const std::atomic<bool>& stop,
                                               const std::function<void(int, int)>& progress) {
  const std::shared_ptr<const TileRegion> region = usable_region(r);
  const int levels = std::max(0, r.max_zoom - r.min_zoom + 1);
  std::int64_t total = 0;
  for (int z = r.min_zoom; z <= r.max_zoom; ++z) {
    if (stop.load()) return std::nullopt;
    // One level at a time through the job's own list, so each level can be reported.
    const TileList level(z, z, r.min_lat, r.max_lat, r.min_lon, r.max_lon, region);
    if (!region) {
      total += level.total();
    } else {
      TileList::Cursor cursor = level.begin();
      // A skip shorter than the step means the level is exhausted, and the cursor's position is
      // then its tile count.
      while (cursor.skip(kSkipStep) == kSkipStep)
        if (stop.load()) return std::nullopt;
      total += cursor.position();
    }
    if (progress) progress(z - r.min_zoom + 1, levels);
  }
  return total;
}

}  // namespace velmar
