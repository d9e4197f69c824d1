#pragma once
// The region of a download as plane polygons in degrees (longitude as x, latitude as y), made
// once from the job's polygon list and shared read-only by tile selection and cropping, so both
// see the same repaired rings.
#include "core/geo/datum_shift.h"
#include "core/geo/polygon_list.h"

#include <vector>

namespace velmar {

struct RegionPolygon {
  std::vector<LngLat> shell;               // closed ring
  std::vector<std::vector<LngLat>> holes;  // closed rings
  double west = 0.0, south = 0.0, east = 0.0, north = 0.0;  // envelope of the shell
};

class TileRegion {
 public:
  TileRegion() = default;
  // Each ring is closed when its last point differs from the first and skipped when it then has
  // fewer than 4 points or a point that is not finite; an invalid ring (self-intersecting) is
  // repaired into its polygonal parts. The usable polygons are merged into one area.
  explicit TileRegion(const PolygonList& polygons);

  bool empty() const { return polygons_.empty(); }
  const std::vector<RegionPolygon>& polygons() const { return polygons_; }
  int rings_used() const { return used_; }
  int rings_repaired() const { return repaired_; }
  int rings_skipped() const { return skipped_; }

 private:
  std::vector<RegionPolygon> polygons_;
  int used_ = 0;
  int repaired_ = 0;
  int skipped_ = 0;
};

}  // namespace velmar
