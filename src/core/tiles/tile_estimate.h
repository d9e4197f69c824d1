#pragma once
// Tile counts for the download settings' estimate. Both modes read the region the way the
// download job does (TileRegion over the same polygon list), and the precise count walks the
// job's own lazy tile list, so it equals the number of tiles the job will fetch.
//
// Pure functions; the precise count may run long (deep zooms over large regions) and is meant
// for a worker thread: it checks `stop` between small steps and reports each finished level.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/geo/polygon_list.h"

namespace velmar {

struct TileEstimateRequest {
  int min_zoom = 0;
  int max_zoom = 0;
  double min_lat = 0.0, max_lat = 0.0, min_lon = 0.0, max_lon = 0.0;  // the area box
  std::optional<PolygonList> polygons;  // cropping: the job lists only the tiles that meet them
};

// Tiles of the area box over the zoom range.
std::int64_t box_tile_count(const TileEstimateRequest& request);

// Quick count: per level, the tiles of the region's bounds scaled by the share of the bounds
// the region covers (areas in square degrees), cut to an integer. The box count when there are
// no polygons or none is usable.
std::int64_t approximate_tile_count(const TileEstimateRequest& request);

// The number of tiles the download job lists for the same box, zooms and polygons. `progress`
// (levels done, levels in all) runs after each level. Nothing when `stop` was raised first.
std::optional<std::int64_t> precise_tile_count(const TileEstimateRequest& request, const std::atomic<bool>& stop,
                                               const std::function<void(int, int)>& progress = {});

}  // namespace velmar
