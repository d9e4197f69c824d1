/*
 * Checks which tiles a job enumerates, in what order and how many, by draining TileList cursors
 * and comparing them with a slow reference that asks GEOS about each tile of the box. The polygon
 * cases are shared between the full comparison and the touch test. Other tests cover the plain box
 * enumeration, the fallback to the box when no ring is usable, and how TileRegion repairs, merges
 * or skips rings.
 */
#include "core/geo/geos_util.h"
#include "core/tiles/tile_list.h"
#include "core/tiles/tile_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velmar;

namespace {

// The cursor is taken by value and read until next returns false, so a cursor started at an offset
// yields just the remaining tiles.
std::vector<Tile> drain(TileList::Cursor c) {
  std::vector<Tile> out;
  Tile t;
  while (c.next(&t)) out.push_back(t);
  return out;
}

// Reference: every tile of the box tested on its own against each ring with GEOS
// (an invalid ring made valid), in the box enumeration's order.
std::vector<Tile> brute_force(int min_z, int max_z, double min_lat, double max_lat, double min_lon,
                              double max_lon, const PolygonList& polygons) {
  GEOSContextHandle_t h = geos_context();
  std::vector<GeosGeometry> geoms;
  for (const auto& ring : polygons) {
    std::vector<LngLat> pts;
    for (const auto& p : ring) pts.push_back({p.lng, p.lat});
    // GEOS needs the first point repeated at the end. Rings already closed are left as they are,
    // so the point is not doubled.
    if (!pts.empty() && (pts.back().lng != pts.front().lng || pts.back().lat != pts.front().lat))
      pts.push_back(pts.front());
    // Four points, counting the closing one, are the least that make a triangle; a two-point ring
    // has three after closing and is dropped.
    if (pts.size() < 4) continue;
    GeosGeometry g = geos_polygon(pts);
    if (g && GEOSisValid_r(h, g.get()) != 1) g.reset(GEOSMakeValid_r(h, g.get()));
    if (g) geoms.push_back(std::move(g));
  }
  std::vector<Tile> out;
  for (int z = min_z; z <= max_z; ++z) {
    // Tile rows grow southwards, so the north-west corner of the box gives the smallest x and y.
    const TileXY a = lat_lon_to_tile(max_lat, min_lon, z);
    const TileXY b = lat_lon_to_tile(min_lat, max_lon, z);
    for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) {
      for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y) {
        const LngLat nw = tile_to_lat_lon(x, y, z);
        const LngLat se = tile_to_lat_lon(x + 1, y + 1, z);
        GeosGeometry rect = geos_rectangle(nw.lng, se.lat, se.lng, nw.lat);
        // Without a usable ring each tile of the box counts, the same fallback that TileList
        // makes.
        bool hit = geoms.empty();
        // GEOSIntersects is also true for shared edges and single corner points, so touching tiles
        // are selected. A tile met by several rings is still added once.
        for (const auto& g : geoms) hit = hit || GEOSIntersects_r(h, rect.get(), g.get()) == 1;
        if (hit) out.push_back({z, x, y});
      }
    }
  }
  return out;
}

// Even vertices take the outer radius and odd ones the inner, while the angle only grows over one
// full turn, so the ring does not cross itself. The fixed seed repeats the same jitter on each
// run.
PolygonRing star(double lat0, double lng0, double r_in, double r_out, int points, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(0.85, 1.15);
  PolygonRing ring;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = M_PI * i / points;
    const double r = (i % 2 ? r_in : r_out) * jitter(rng);
    ring.push_back({lat0 + r * std::sin(a), lng0 + r * std::cos(a) * 1.3});
  }
  return ring;
}

// The box is given apart from the polygons because selection is confined to it, even where a ring
// reaches further.
struct PolygonCase {
  const char* name;
  PolygonList polygons;
  double min_lat, max_lat, min_lon, max_lon;
  int min_z, max_z;
};

std::vector<PolygonCase> polygon_cases() {
  // Edges lying exactly on tile boundaries at zoom 6: touching tiles count.
  const LngLat nw = tile_to_lat_lon(52, 24, 6);
  const LngLat se = tile_to_lat_lon(54, 26, 6);
  // Corners (52, 24) and (54, 26) enclose columns 52 to 53 and rows 24 to 25, a block of 2x2 tiles
  // at zoom 6.
  const PolygonRing aligned{{nw.lat, nw.lng}, {nw.lat, se.lng}, {se.lat, se.lng}, {se.lat, nw.lng}};
  // A triangle whose only contact with tile (60, 20, 7) is that tile's south-east corner.
  const LngLat c = tile_to_lat_lon(61, 21, 7);
  const PolygonRing corner{{c.lat, c.lng}, {c.lat - 0.5, c.lng}, {c.lat - 0.5, c.lng + 0.7}};
  return {
      {"concave C", {{{30, 100}, {30, 110}, {31, 110}, {31, 101}, {39, 101}, {39, 110}, {40, 110}, {40, 100}}},
       29, 41, 99, 111, 3, 9},
      {"many vertices", {star(35.3, 113.7, 1.2, 3.1, 600, 7)}, 31, 40, 108, 120, 4, 10},
      {"tile-aligned square", {aligned}, se.lat - 3, nw.lat + 3, nw.lng - 3, se.lng + 3, 5, 8},
      {"corner touch", {corner}, c.lat - 1, c.lat + 1, c.lng - 1, c.lng + 1, 7, 9},
      {"overlapping and apart",
       {star(22.5, 114.1, 0.3, 0.9, 40, 3), star(22.9, 114.6, 0.2, 0.7, 30, 4), {{25, 118}, {25.2, 118}, {25.1, 118.3}}},
       21, 26, 112, 119, 6, 11},
      {"self-intersecting", {{{30, 100}, {32, 104}, {32, 100}, {30, 104}}}, 29, 33, 99, 105, 5, 9},
      {"ring beyond the box", {{{-10, -20}, {-10, 20}, {10, 20}, {10, -20}}, {{20, 30}, {40, 30}, {40, 35}}},
       -5, 5, -5, 5, 2, 8},
      {"southern hemisphere", {star(-33.9, 151.2, 0.05, 0.2, 25, 11)}, -34.3, -33.5, 150.8, 151.7, 8, 13},
  };
}

TEST(TileList, PolygonSelectionMatchesBruteForce) {
  for (const auto& c : polygon_cases()) {
    SCOPED_TRACE(c.name);
    const TileList list = get_tile_list(c.min_z, c.max_z, c.min_lat, c.max_lat, c.min_lon, c.max_lon, c.polygons, true);
    // Proves that the polygon path is taken, not the fallback to the whole box.
    ASSERT_TRUE(list.by_region());
    const std::vector<Tile> got = drain(list.begin());
    const std::vector<Tile> want = brute_force(c.min_z, c.max_z, c.min_lat, c.max_lat, c.min_lon, c.max_lon, c.polygons);
    ASSERT_GT(want.size(), 0u);
    EXPECT_EQ(got.size(), want.size());
    // The size check above does not stop the test, so the loop is bounded by the shorter list.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      ASSERT_EQ(got[i], want[i]) << "at " << i << ": got " << got[i].z << "/" << got[i].x << "/" << got[i].y
                                 << " want " << want[i].z << "/" << want[i].x << "/" << want[i].y;
    }
    EXPECT_EQ(list.total(), static_cast<std::int64_t>(want.size()));
    // A resumed job starts at the tile the offset names.
    for (std::int64_t off : {std::int64_t{0}, std::int64_t{1}, static_cast<std::int64_t>(want.size() / 3),
                             static_cast<std::int64_t>(want.size() - 1), static_cast<std::int64_t>(want.size())}) {
      // An offset counts tiles across all zooms. One equal to the total is valid: the cursor
      // reports that position and is already exhausted.
      TileList::Cursor cur = list.begin(off);
      EXPECT_EQ(cur.position(), off);
      Tile t;
      if (off < static_cast<std::int64_t>(want.size())) {
        ASSERT_TRUE(cur.next(&t));
        EXPECT_EQ(t, want[static_cast<size_t>(off)]) << off;
      } else {
        EXPECT_FALSE(cur.next(&t));
      }
    }
  }
}

TEST(TileList, CornerAndEdgeTouchesAreSelected) {
  const auto cases = polygon_cases();
  const auto has = [](const std::vector<Tile>& v, Tile t) { return std::find(v.begin(), v.end(), t) != v.end(); };
  // Cases are picked by position, so adding or moving an entry before these in polygon_cases
  // changes what is tested here.
  const PolygonCase& aligned = cases[2];
  const auto a = drain(get_tile_list(6, 6, aligned.min_lat, aligned.max_lat, aligned.min_lon, aligned.max_lon,
                                     aligned.polygons, true).begin());
  // The box goes 3 degrees past the square and a zoom 6 tile is 5.625 degrees wide, so columns 51
  // to 54 and rows 23 to 26 are enumerated: 4 x 4 = 16.
  EXPECT_EQ(a.size(), 16u);  // the 2x2 inside plus the ring of 12 that touch it
  EXPECT_TRUE(has(a, {6, 51, 23}));
  EXPECT_TRUE(has(a, {6, 54, 26}));
  EXPECT_FALSE(has(a, {6, 50, 24}));
  const PolygonCase& corner = cases[3];
  const auto b = drain(get_tile_list(7, 7, corner.min_lat, corner.max_lat, corner.min_lon, corner.max_lon,
                                     corner.polygons, true).begin());
  EXPECT_TRUE(has(b, {7, 60, 20}));
  EXPECT_FALSE(has(b, {7, 59, 20}));
}

TEST(TileList, BoxOrderCountAndEmptyRange) {
  // This range holds 4 tiles at zoom 1, 4 at zoom 2 and 3 x 2 = 6 at zoom 3, 14 in total; offset 7
  // below is the last tile of zoom 2.
  const TileList list = get_tile_list_rect(1, 3, -10, 40, -20, 50);
  const std::vector<Tile> tiles = drain(list.begin());
  EXPECT_EQ(list.total(), calculate_tile_count_for_range(-10, 40, -20, 50, 1, 3));
  ASSERT_EQ(static_cast<std::int64_t>(tiles.size()), list.total());
  EXPECT_EQ(tiles.front(), (Tile{1, 0, 0}));
  EXPECT_EQ(tiles[1], (Tile{1, 0, 1}));  // rows inside columns
  EXPECT_TRUE(std::is_sorted(tiles.begin(), tiles.end()));
  // In a sorted list equal tiles are neighbours, so finding no equal pair rules out duplicates.
  EXPECT_TRUE(std::adjacent_find(tiles.begin(), tiles.end()) == tiles.end());
  EXPECT_EQ(drain(list.begin(7)).front(), tiles[7]);
  const TileList empty = get_tile_list_rect(5, 4, -10, 40, -20, 50);
  EXPECT_EQ(empty.total(), 0);
  EXPECT_TRUE(drain(empty.begin()).empty());
}

TEST(TileList, UnusableRingsFallBackToTheBox) {
  const std::int64_t box = calculate_tile_count_for_range(30, 32, 100, 104, 6, 8);
  struct Case {
    const char* name;
    PolygonList polygons;
    bool enable_crop;
    bool by_region;
  };
  // An open three-point ring gains a closing point and is a triangle; one whose third point
  // repeats the first has only two distinct points and encloses nothing.
  const Case cases[] = {
      {"two-point ring", {{{30, 100}, {31, 101}}}, true, false},
      {"empty list", {}, true, false},
      {"crop off", {{{30, 100}, {31, 101}, {30.5, 103}}}, false, false},
      {"three-point ring", {{{30, 100}, {31, 101}, {30.5, 103}}}, true, true},
      {"three points already closed", {{{30, 100}, {31, 101}, {30, 100}}}, true, false},
  };
  for (const auto& c : cases) {
    const TileList list = get_tile_list(6, 8, 30, 32, 100, 104, c.polygons, c.enable_crop);
    EXPECT_EQ(list.by_region(), c.by_region) << c.name;
    if (c.by_region) {
      EXPECT_LT(list.total(), box) << c.name;
      EXPECT_GT(list.total(), 0) << c.name;
    } else {
      EXPECT_EQ(list.total(), box) << c.name;
    }
  }
}

TEST(TileRegion, RepairsSelfIntersectingRingsKeepingBothLobes) {
  // The edges cross at (1, 1), leaving two triangles that share just that point, so they stay two
  // polygons.
  const TileRegion bowtie(PolygonList{{{0, 0}, {2, 2}, {2, 0}, {0, 2}}});
  EXPECT_EQ(bowtie.rings_repaired(), 1);
  ASSERT_EQ(bowtie.polygons().size(), 2u);
  const TileRegion merged(PolygonList{{{0, 0}, {0, 2}, {2, 2}, {2, 0}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}});
  EXPECT_EQ(merged.rings_used(), 2);
  EXPECT_EQ(merged.polygons().size(), 1u);  // overlapping rings become one area
  const double nan = std::nan("");
  // One NaN coordinate discards the whole ring, though its other three points would make a
  // triangle.
  const TileRegion broken(PolygonList{{{0, 0}, {1, 1}}, {{0, 0}, {nan, 1}, {1, 1}, {1, 0}}});
  EXPECT_TRUE(broken.empty());
  EXPECT_EQ(broken.rings_skipped(), 2);
}

}  // namespace
