// The tile estimate: the precise count against the download job's own list (walked tile by
// tile as the job's feeder does) and against GEOS tile by tile; the quick count's area ratio;
// stopping; counts past 2^31.
#include "core/geo/geos_util.h"
#include "core/tiles/tile_estimate.h"
#include "core/tiles/tile_list.h"
#include "core/tiles/tile_math.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using namespace velmar;

namespace {

// A concave "C" over Beijing with a notch, latitude first as the program passes rings.
PolygonList concave_c() {
  const std::vector<LngLat> pts = {{116.0, 39.6},   {116.8, 39.6},  {116.8, 39.75}, {116.25, 39.75},
                                   {116.25, 40.05}, {116.8, 40.05}, {116.8, 40.2},  {116.0, 40.2}};
  PolygonRing ring;
  for (const LngLat& p : pts) ring.push_back({p.lat, p.lng});
  return {ring};
}

TileEstimateRequest request_for(const PolygonList& polygons, int min_zoom, int max_zoom) {
  TileEstimateRequest r;
  r.min_zoom = min_zoom;
  r.max_zoom = max_zoom;
  r.min_lat = 1e9;
  r.max_lat = -1e9;
  r.min_lon = 1e9;
  r.max_lon = -1e9;
  for (const auto& ring : polygons)
    for (const LatLng& p : ring) {
      r.min_lat = std::min(r.min_lat, p.lat);
      r.max_lat = std::max(r.max_lat, p.lat);
      r.min_lon = std::min(r.min_lon, p.lng);
      r.max_lon = std::max(r.max_lon, p.lng);
    }
  r.polygons = polygons;
  return r;
}

// What the job's feeder hands its fetch threads: every tile of its list, one by one.
std::int64_t job_enumeration(const TileEstimateRequest& r) {
  const TileList list =
      get_tile_list(r.min_zoom, r.max_zoom, r.min_lat, r.max_lat, r.min_lon, r.max_lon, *r.polygons, true);
  TileList::Cursor c = list.begin();
  Tile t;
  std::int64_t n = 0;
  while (c.next(&t)) ++n;
  return n;
}

// Tiles of the box whose rectangle meets the polygon, asked of GEOS one by one.
std::int64_t geos_count(const TileEstimateRequest& r) {
  GEOSContextHandle_t h = geos_context();
  std::vector<LngLat> shell;
  for (const LatLng& p : r.polygons->front()) shell.push_back({p.lng, p.lat});
  shell.push_back(shell.front());
  GeosGeometry poly = geos_polygon(shell);
  GeosPrepared prepared(GEOSPrepare_r(h, poly.get()));
  std::int64_t n = 0;
  for (int z = r.min_zoom; z <= r.max_zoom; ++z) {
    const TileXY a = lat_lon_to_tile(r.max_lat, r.min_lon, z);
    const TileXY b = lat_lon_to_tile(r.min_lat, r.max_lon, z);
    for (int x = a.x; x <= b.x; ++x)
      for (int y = a.y; y <= b.y; ++y) {
        const LngLat nw = tile_to_lat_lon(x, y, z);
        const LngLat se = tile_to_lat_lon(std::int64_t(x) + 1, std::int64_t(y) + 1, z);
        GeosGeometry tile = geos_rectangle(nw.lng, se.lat, se.lng, nw.lat);
        n += GEOSPreparedIntersects_r(h, prepared.get(), tile.get()) == 1;
      }
  }
  return n;
}

}  // namespace

struct ZoomCase {
  int min_zoom, max_zoom;
};

class PreciseCount : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(PreciseCount, EqualsTheJobsListAndGeos) {
  const TileEstimateRequest r = request_for(concave_c(), GetParam().min_zoom, GetParam().max_zoom);
  std::atomic<bool> stop{false};
  std::vector<std::pair<int, int>> steps;
  const std::optional<std::int64_t> precise = precise_tile_count(r, stop, [&steps](int done, int total) {
    steps.push_back({done, total});
  });
  ASSERT_TRUE(precise);
  EXPECT_EQ(*precise, job_enumeration(r));
  if (GetParam().max_zoom <= 14) EXPECT_EQ(*precise, geos_count(r));
  // From zoom 10 on, the notch leaves tiles of the box out.
  if (GetParam().min_zoom >= 10) EXPECT_LT(*precise, box_tile_count(r));
  const int levels = GetParam().max_zoom - GetParam().min_zoom + 1;
  ASSERT_EQ(int(steps.size()), levels);
  for (int i = 0; i < levels; ++i) EXPECT_EQ(steps[size_t(i)], std::make_pair(i + 1, levels));
}

INSTANTIATE_TEST_SUITE_P(Zooms, PreciseCount,
                         ::testing::Values(ZoomCase{8, 8}, ZoomCase{10, 12}, ZoomCase{13, 14}, ZoomCase{15, 16}),
                         [](const auto& info) {
                           return "z" + std::to_string(info.param.min_zoom) + "_" + std::to_string(info.param.max_zoom);
                         });

TEST(PreciseCount, WithoutPolygonsIsTheBox) {
  TileEstimateRequest r = request_for(concave_c(), 5, 12);
  r.polygons.reset();
  std::atomic<bool> stop{false};
  EXPECT_EQ(precise_tile_count(r, stop), box_tile_count(r));
  EXPECT_EQ(approximate_tile_count(r), box_tile_count(r));
}

TEST(PreciseCount, StopsWhenAsked) {
  TileEstimateRequest r = request_for(concave_c(), 20, 22);
  std::atomic<bool> stop{false};
  int levels_seen = 0;
  const auto result = precise_tile_count(r, stop, [&](int, int) {
    ++levels_seen;
    stop = true;
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(levels_seen, 1);
}

TEST(ApproximateCount, ScalesTheBoundsByTheCoveredShare) {
  // A right triangle covers half of its bounds.
  const PolygonList triangle = {{{30.0, 110.0}, {30.0, 112.0}, {32.0, 110.0}}};
  const TileEstimateRequest r = request_for(triangle, 12, 14);
  const std::int64_t box = box_tile_count(r);
  EXPECT_EQ(approximate_tile_count(r), std::int64_t(std::floor(box * 0.5)));
  // A rectangle fills its bounds.
  const PolygonList rect = {{{30.0, 110.0}, {30.0, 112.0}, {32.0, 112.0}, {32.0, 110.0}}};
  EXPECT_EQ(approximate_tile_count(request_for(rect, 12, 14)), box_tile_count(request_for(rect, 12, 14)));
}

TEST(ApproximateCount, UnusableRingsGiveTheBox) {
  TileEstimateRequest r = request_for(concave_c(), 6, 9);
  r.polygons = PolygonList{{{39.0, 116.0}, {39.5, 116.5}}};  // two points: no ring
  EXPECT_EQ(approximate_tile_count(r), box_tile_count(r));
  std::atomic<bool> stop{false};
  EXPECT_EQ(precise_tile_count(r, stop), box_tile_count(r));
}

TEST(ApproximateCount, PassesTwoToTheThirtyOne) {
  // Most of China at zoom 22 is far beyond an int.
  const PolygonList rect = {{{20.0, 75.0}, {20.0, 130.0}, {50.0, 130.0}, {50.0, 75.0}}};
  const TileEstimateRequest r = request_for(rect, 22, 22);
  EXPECT_GT(approximate_tile_count(r), std::int64_t(1) << 31);
  EXPECT_EQ(approximate_tile_count(r), box_tile_count(r));
}
