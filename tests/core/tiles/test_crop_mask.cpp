// The crop mask against a mask computed straight from GEOS, pixel by pixel: the region is the
// rings made valid and merged (shells minus holes), as tile selection sees it.
#include "core/geo/geos_util.h"
#include "core/tiles/tile_imaging.h"
#include "core/tiles/tile_list.h"
#include "core/tiles/tile_math.h"
#include "core/image_fixtures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace velmar;

namespace {

struct Box {
  double west, south, east, north;
};

Box tile_box(int z, int x, int y) {
  const LngLat nw = tile_to_lat_lon(x, y, z);
  const LngLat se = tile_to_lat_lon(std::int64_t(x) + 1, std::int64_t(y) + 1, z);
  return {nw.lng, se.lat, se.lng, nw.lat};
}

double lat_of_mercator(double my) { return (2.0 * std::atan(std::exp(my)) - M_PI / 2) * 180.0 / M_PI; }

PolygonRing ring_of(const std::vector<LngLat>& pts) {
  PolygonRing ring;
  for (const LngLat& p : pts) ring.push_back({p.lat, p.lng});
  return ring;
}

// A shell with a hole reached through a zero-width cut from its east side, drawn as one ring;
// making it valid gives one shell and one hole.
std::vector<LngLat> keyhole(const Box& shell, const Box& hole) {
  const double m = (hole.south + hole.north) / 2;
  return {{shell.west, shell.south},
          {shell.east, shell.south},
          {shell.east, m},
          {hole.east, m},
          {hole.east, hole.south},
          {hole.west, hole.south},
          {hole.west, hole.north},
          {hole.east, hole.north},
          {hole.east, m},
          {shell.east, m},
          {shell.east, shell.north},
          {shell.west, shell.north}};
}

std::vector<LngLat> rect(const Box& b) {
  return {{b.west, b.south}, {b.east, b.south}, {b.east, b.north}, {b.west, b.north}};
}

// The region straight from GEOS: each ring closed, made valid when it is not, all merged.
GeosGeometry reference_region(const PolygonList& polygons) {
  GEOSContextHandle_t h = geos_context();
  std::vector<GEOSGeometry*> parts;
  for (const PolygonRing& ring : polygons) {
    std::vector<LngLat> pts;
    for (const LatLng& p : ring) pts.push_back({p.lng, p.lat});
    pts.push_back(pts.front());
    GeosGeometry poly = geos_polygon(pts);
    if (!poly) continue;
    if (GEOSisValid_r(h, poly.get()) != 1) poly.reset(GEOSMakeValid_r(h, poly.get()));
    if (poly) parts.push_back(poly.release());
  }
  GeosGeometry all(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size())));
  return GeosGeometry(GEOSUnaryUnion_r(h, all.get()));
}

struct Comparison {
  int compared = 0;
  int inside = 0;
  int mismatches = 0;
  std::string first;
};

// Crops an opaque tile and compares every pixel whose square the outline does not cross with
// GEOS: opaque when its centre lies in the region, transparent otherwise.
Comparison compare_with_geos(const PolygonList& polygons, const GEOSGeometry* region, int z, int x, int y) {
  GEOSContextHandle_t h = geos_context();
  GeosGeometry outline(GEOSBoundary_r(h, region));
  GeosPrepared prepared_outline(GEOSPrepare_r(h, outline.get()));
  GeosPrepared prepared_region(GEOSPrepare_r(h, region));
  const QImage out = QImage::fromData(crop_tile_to_polygon(velmar::testing_images::png(), z, x, y, polygons, "png"))
                         .convertToFormat(QImage::Format_ARGB32);
  Comparison c;
  if (out.isNull()) {
    c.mismatches = 1;
    c.first = "not cropped";
    return c;
  }
  const Box t = tile_box(z, x, y);
  const double my_north = mercator_y(t.north);
  const double my_step = (my_north - mercator_y(t.south)) / 256;
  const double lng_step = (t.east - t.west) / 256;
  for (int row = 0; row < 256; ++row) {
    const double top = lat_of_mercator(my_north - row * my_step);
    const double bottom = lat_of_mercator(my_north - (row + 1) * my_step);
    const double mid = lat_of_mercator(my_north - (row + 0.5) * my_step);
    for (int col = 0; col < 256; ++col) {
      const double left = t.west + col * lng_step;
      GeosGeometry pixel = geos_rectangle(left, bottom, left + lng_step, top);
      if (GEOSPreparedIntersects_r(h, prepared_outline.get(), pixel.get())) continue;
      GeosGeometry centre(GEOSGeom_createPointFromXY_r(h, left + lng_step / 2, mid));
      const bool in = GEOSPreparedContains_r(h, prepared_region.get(), centre.get()) == 1;
      const bool opaque = qAlpha(out.pixel(col, row)) == 255;
      const bool clear = qAlpha(out.pixel(col, row)) == 0;
      ++c.compared;
      c.inside += in;
      if ((in && !opaque) || (!in && !clear)) {
        if (c.mismatches++ == 0)
          c.first = "pixel (" + std::to_string(col) + "," + std::to_string(row) + ") alpha " +
                    std::to_string(qAlpha(out.pixel(col, row))) + (in ? " inside" : " outside");
      }
    }
  }
  return c;
}

// The ring of a field report: repaired into one shell with the hole 118.77-118.83 x 24.77-24.83.
const std::vector<LngLat> REPORTED_RING = {{118.3, 24.3},   {119.3, 24.3},   {119.3, 24.8},   {118.83, 24.8},
                                           {118.83, 24.77}, {118.77, 24.77}, {118.77, 24.83}, {118.83, 24.83},
                                           {118.83, 24.8},  {119.3, 24.8},   {119.3, 25.3},   {118.3, 25.3}};
const Box REPORTED_HOLE{118.77, 24.77, 118.83, 24.83};

TEST(CropMask, ReportedRingKeepsItsHoleAtEveryZoom) {
  const PolygonList polygons{ring_of(REPORTED_RING)};
  const auto region = std::make_shared<const TileRegion>(polygons);
  ASSERT_EQ(region->polygons().size(), 1u);
  ASSERT_EQ(region->polygons()[0].holes.size(), 1u);
  const GeosGeometry reference = reference_region(polygons);

  // The pixel of the report, in the tile that holds the whole hole.
  const QImage reported =
      QImage::fromData(crop_tile_to_polygon(velmar::testing_images::png(), 8, 212, 109, polygons, "png"));
  EXPECT_EQ(qAlpha(reported.pixel(118, 196)), 0);

  // Zoom 7 and 8: the hole lies inside one tile; 10, 13 and 14: it crosses several.
  for (int z : {7, 8, 10, 13, 14}) {
    const TileXY nw = lat_lon_to_tile(REPORTED_HOLE.north, REPORTED_HOLE.west, z);
    const TileXY se = lat_lon_to_tile(REPORTED_HOLE.south, REPORTED_HOLE.east, z);
    const bool one_tile = nw == se;
    EXPECT_EQ(one_tile, z <= 8) << "zoom " << z;
    const TileList list(z, z, REPORTED_HOLE.south, REPORTED_HOLE.north, REPORTED_HOLE.west, REPORTED_HOLE.east, region);
    auto cursor = list.begin();
    Tile t;
    int tiles = 0, hole_pixels = 0;
    while (cursor.next(&t)) {
      ++tiles;
      const Comparison c = compare_with_geos(polygons, reference.get(), t.z, t.x, t.y);
      EXPECT_EQ(c.mismatches, 0) << "tile " << t.z << "/" << t.x << "/" << t.y << ": " << c.first;
      EXPECT_GT(c.compared, 0);
      hole_pixels += c.compared - c.inside;
    }
    EXPECT_GT(tiles, 0) << "zoom " << z;
    EXPECT_GT(hole_pixels, 0) << "zoom " << z;  // hole pixels were seen and found transparent
  }
}

TEST(CropMask, ShapesMatchGeos) {
  const int z = 12, x = 3372, y = 1552;
  const Box t = tile_box(z, x, y);
  // Shapes in tile fractions: (u, v) = (0, 0) at the south-west corner, (1, 1) at the north-east.
  const auto at = [&](double u, double v) {
    return LngLat{t.west + u * (t.east - t.west), t.south + v * (t.north - t.south)};
  };
  const auto box = [&](double u0, double v0, double u1, double v1) {
    const LngLat a = at(u0, v0), b = at(u1, v1);
    return Box{a.lng, a.lat, b.lng, b.lat};
  };
  const auto poly = [&](std::initializer_list<std::pair<double, double>> uv) {
    std::vector<LngLat> pts;
    for (const auto& p : uv) pts.push_back(at(p.first, p.second));
    return pts;
  };
  struct Shape {
    const char* name;
    PolygonList polygons;
    int holes;  // holes of the region that meet the tile
  };
  const Shape shapes[] = {
      {"hole inside the tile", {ring_of(keyhole(box(-0.5, -0.5, 1.5, 1.5), box(0.3, 0.3, 0.6, 0.7)))}, 1},
      {"hole across the east edge", {ring_of(keyhole(box(-0.5, -0.5, 1.8, 1.5), box(0.7, 0.2, 1.2, 0.5)))}, 1},
      {"hole inside a shell inside the tile", {ring_of(keyhole(box(0.1, 0.1, 0.9, 0.9), box(0.4, 0.4, 0.6, 0.6)))}, 1},
      {"annulus from two rings",
       {ring_of(poly({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.3}, {0.3, 0.3}, {0.3, 0.7}, {0.9, 0.7}, {0.9, 0.9}, {0.1, 0.9}})),
        ring_of(poly({{0.8, 0.2}, {0.95, 0.2}, {0.95, 0.8}, {0.8, 0.8}}))},
       1},
      {"concave ring",
       {ring_of(poly({{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.4}, {0.4, 0.45}, {1.2, 0.5}, {1.2, 1.2}, {-0.2, 1.2}}))},
       0},
      {"figure of eight", {ring_of(poly({{-0.5, -0.5}, {1.5, 1.5}, {1.5, -0.5}, {-0.5, 1.5}}))}, 0},
      {"triangle and a far island",
       {ring_of(poly({{0.1, 0.1}, {0.9, 0.2}, {0.5, 0.95}})), ring_of(rect(box(3, 3, 4, 4)))},
       0},
  };
  for (const Shape& s : shapes) {
    const TileRegion region(s.polygons);
    size_t holes = 0;
    for (const RegionPolygon& p : region.polygons()) holes += p.holes.size();
    EXPECT_EQ(holes, size_t(s.holes)) << s.name;
    const GeosGeometry reference = reference_region(s.polygons);
    const Comparison c = compare_with_geos(s.polygons, reference.get(), z, x, y);
    EXPECT_EQ(c.mismatches, 0) << s.name << ": " << c.first;
    EXPECT_GT(c.inside, 0) << s.name;
    EXPECT_GT(c.compared - c.inside, 0) << s.name;
  }
}

}  // namespace
