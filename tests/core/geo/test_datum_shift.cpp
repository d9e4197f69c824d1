/*
 * Checks the conversions between WGS84, GCJ-02 and BD-09 against fixed pairs and by round trips.
 * In a round trip the forward result is the input of the inverse, so the fixed pairs are what pins
 * the absolute values, while metres_between turns a leftover error into a distance. Further cases
 * cover which points each bounding box leaves unshifted, the array and polygon overloads, and
 * reading polygon lists from JSON.
 */
#include "core/geo/datum_shift.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmar;

namespace {

// Metres between two nearby points (equirectangular is enough at these distances).
double metres_between(LngLat a, LngLat b) {
  // Metres per degree of arc on a sphere of radius 6371 km, about 111195.
  const double k = 6371000.0 * M_PI / 180.0;
  // A degree of longitude shrinks with the cosine of the latitude: at 39.9 it is about 85.3 km.
  const double dx = (a.lng - b.lng) * std::cos(a.lat * M_PI / 180.0) * k;
  const double dy = (a.lat - b.lat) * k;
  return std::hypot(dx, dy);
}

struct Published {
  LngLat wgs;
  LngLat gcj;
};

TEST(DatumShift, ForwardMatchesPublishedPairs) {
  const Published cases[] = {
      {{116.404, 39.915}, {116.41024449916938, 39.91640428150164}},
      {{121.5272106, 31.1774276}, {121.531541859215, 31.17530398364597}},
  };
  for (const auto& c : cases) {
    const LngLat g = wgs84_to_gcj02(c.wgs.lng, c.wgs.lat);
    // 1e-11 degrees is about a micrometre on the ground; the inverse checks below allow 1e-6,
    // about 11 cm.
    EXPECT_NEAR(g.lng, c.gcj.lng, 1e-11) << c.wgs.lng;
    EXPECT_NEAR(g.lat, c.gcj.lat, 1e-11) << c.wgs.lat;
    // The inverse of every variant lands back on the published WGS84 point.
    for (const DatumShift& s : {CORE_DATUM_SHIFT, BATCH_DATUM_SHIFT, ARRAY_DATUM_SHIFT}) {
      const LngLat w = gcj02_to_wgs84(c.gcj.lng, c.gcj.lat, s);
      EXPECT_NEAR(w.lng, c.wgs.lng, 1e-6);
      EXPECT_NEAR(w.lat, c.wgs.lat, 1e-6);
    }
  }
}

TEST(DatumShift, InverseReturnsWithinToleranceOverChina) {
  int points = 0;
  for (double lng = 74.0; lng < 135.0; lng += 1.7) {
    for (double lat = 4.0; lat < 53.5; lat += 1.3) {
      const LngLat g = wgs84_to_gcj02(lng, lat);
      EXPECT_LT(metres_between(g, {lng, lat}), 800.0) << lng << "," << lat;
      // Without this lower bound, conversions that did nothing in either direction would pass the
      // round trip.
      EXPECT_GT(metres_between(g, {lng, lat}), 1.0) << lng << "," << lat;
      for (const DatumShift& s : {CORE_DATUM_SHIFT, BATCH_DATUM_SHIFT, ARRAY_DATUM_SHIFT}) {
        const LngLat w = gcj02_to_wgs84(g.lng, g.lat, s);
        ASSERT_NEAR(w.lng, lng, 1e-6) << lng << "," << lat;
        ASSERT_NEAR(w.lat, lat, 1e-6) << lng << "," << lat;
      }
      // The program's own inverse is far better than the limit: within a millimetre.
      const LngLat w = gcj02_to_wgs84(g.lng, g.lat);
      EXPECT_LT(metres_between(w, {lng, lat}), 0.001);
      ++points;
    }
  }
  // The grid lies inside the core box and has 36 longitudes times 39 latitudes, 1404 points; the
  // count shows that the loops really ran.
  EXPECT_GT(points, 1000);
}

TEST(DatumShift, BoxesDecideWhichPointsMove) {
  struct Case {
    LngLat p;
    bool core_moves;
    bool wide_moves;
  };
  const Case cases[] = {
      {{0.0, 0.0}, false, false},
      {{-74.0, 40.7}, false, false},
      {{73.66, 30.0}, false, true},     // core bound itself is outside
      {{135.05, 30.0}, false, true},
      {{100.0, 3.86}, false, true},
      {{100.0, 53.55}, false, true},
      {{72.004, 30.0}, false, true},    // wide bound itself is inside
      {{137.8347, 30.0}, false, true},
      {{100.0, 0.8293}, false, true},
      {{100.0, 55.8271}, false, true},
      {{72.0, 30.0}, false, false},
      {{100.0, 56.0}, false, false},
      {{73.6601, 30.0}, true, true},
      {{116.4, 39.9}, true, true},
  };
  for (const auto& c : cases) {
    const LngLat core = wgs84_to_gcj02(c.p.lng, c.p.lat);
    const LngLat wide = wgs84_to_gcj02(c.p.lng, c.p.lat, BATCH_DATUM_SHIFT);
    // An exact comparison is enough to detect a shift, because an unshifted point is returned
    // unchanged.
    EXPECT_EQ(core.lng != c.p.lng, c.core_moves) << c.p.lng << "," << c.p.lat;
    EXPECT_EQ(wide.lng != c.p.lng, c.wide_moves) << c.p.lng << "," << c.p.lat;
    // out_of_china follows the core box: at 73.66, 30 it is true although the wide shift moves
    // that point.
    EXPECT_EQ(out_of_china(c.p.lng, c.p.lat), !c.core_moves);
    if (!c.core_moves) {
      // Outside points come back bit for bit, in both directions.
      const LngLat back = gcj02_to_wgs84(c.p.lng, c.p.lat);
      EXPECT_EQ(back.lng, c.p.lng);
      EXPECT_EQ(back.lat, c.p.lat);
      EXPECT_EQ(core.lat, c.p.lat);
    }
  }
}

TEST(DatumShift, ArraysShiftInsidePointsAndKeepOutsideOnes) {
  // Entries 0 and 2 are the published points, 1 is far outside, 3 lies between the core and wide
  // boxes, and 4 is outside by latitude alone: 136 would fit the wide box, 60 does not.
  const LngLatArrays in{{116.404, 0.0, 121.5272106, 72.5, 136.0},
                        {39.915, 0.0, 31.1774276, 30.0, 60.0}};
  const LngLatArrays g = wgs84_to_gcj02(in);
  ASSERT_EQ(g.lng.size(), 5u);
  EXPECT_NEAR(g.lng[0], 116.41024449916938, 1e-11);
  EXPECT_NEAR(g.lat[2], 31.17530398364597, 1e-11);
  EXPECT_EQ(g.lng[1], 0.0);
  EXPECT_NE(g.lng[3], 72.5);  // inside the wide box of the array shift
  EXPECT_EQ(g.lat[4], 60.0);
  const LngLatArrays w = gcj02_to_wgs84(g);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(w.lng[i], in.lng[i], 1e-6) << i;
    EXPECT_NEAR(w.lat[i], in.lat[i], 1e-6) << i;
  }
  const LngLatArrays outside{{0.0, -10.0}, {0.0, 80.0}};
  const LngLatArrays same = gcj02_to_wgs84(outside);
  EXPECT_EQ(same.lng, outside.lng);
  EXPECT_EQ(same.lat, outside.lat);
}

TEST(DatumShift, OneStepInverseIgnoresTheBoxAndIsClose) {
  const LngLat g = wgs84_to_gcj02(116.404, 39.915);
  const LngLat w = gcj02_to_wgs84(g.lng, g.lat, ONE_STEP_DATUM_SHIFT);
  EXPECT_LT(metres_between(w, {116.404, 39.915}), 5.0);
  // The origin is outside both boxes, yet the one-step inverse still changes it.
  const LngLat far = gcj02_to_wgs84(0.0, 0.0, ONE_STEP_DATUM_SHIFT);
  EXPECT_NE(far.lng, 0.0);
}

TEST(DatumShift, Bd09OffsetsEveryPointAndReturns) {
  // At the origin the GCJ-02 step moves nothing, so the bare BD-09 offset shows.
  const LngLat origin = wgs84_to_bd09(0.0, 0.0);
  EXPECT_NEAR(origin.lng, 0.0065, 1e-12);
  EXPECT_NEAR(origin.lat, 0.006, 1e-12);
  // The third point is outside both boxes and must still move by over 100 m, unlike under GCJ-02.
  for (const LngLat p : {LngLat{116.404, 39.915}, LngLat{121.5, 31.2}, LngLat{-74.0, 40.7}}) {
    const LngLat bd = wgs84_to_bd09(p.lng, p.lat);
    EXPECT_GT(metres_between(bd, p), 100.0);
    const LngLat back = bd09_to_wgs84(bd.lng, bd.lat);
    EXPECT_LT(metres_between(back, p), 1.0) << p.lng;
    const LngLatArrays arr = bd09_to_wgs84(wgs84_to_bd09(LngLatArrays{{p.lng}, {p.lat}}));
    EXPECT_LT(metres_between({arr.lng[0], arr.lat[0]}, p), 1.0);
  }
}

TEST(DatumShift, PolygonListsKeepLatitudeFirstAndLeaveInputAlone) {
  // These points are latitude first, whereas LngLat is longitude first; a swap would take 116.404
  // for a latitude. The empty second polygon must keep its place in the output.
  const PolygonList in{{{39.915, 116.404}, {31.1774276, 121.5272106}, {0.0, 0.0}}, {}};
  const PolygonList out = convert_polygons_wgs84_to_gcj02(in);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 3u);
  EXPECT_TRUE(out[1].empty());
  EXPECT_NEAR(out[0][0].lat, 39.91640428150164, 1e-11);
  EXPECT_NEAR(out[0][0].lng, 116.41024449916938, 1e-11);
  EXPECT_NEAR(out[0][1].lng, 121.531541859215, 1e-11);
  EXPECT_EQ(out[0][2], (LatLng{0.0, 0.0}));
  EXPECT_EQ(in[0][0], (LatLng{39.915, 116.404}));
  const PolygonList back = convert_polygons_gcj02_to_wgs84(out);
  EXPECT_NEAR(back[0][1].lat, 31.1774276, 1e-6);
  EXPECT_NEAR(back[0][1].lng, 121.5272106, 1e-6);
}

// Of the first polygon's four points two survive: the extra 7 is ignored, while a text coordinate
// and a lone number drop their points. The "bad" entry is dropped whole, but the empty array stays
// as an empty polygon, hence two polygons.
TEST(PolygonListJson, ReadsLatitudeFirstAndSkipsBrokenPoints) {
  const auto j = nlohmann::ordered_json::parse(
      R"([[[39.9, 116.4, 7], [40, 117], ["x", 1], [1]], "bad", []])");
  const PolygonList p = polygon_list_from_json(j);
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(p[0].size(), 2u);
  EXPECT_EQ(p[0][0], (LatLng{39.9, 116.4}));
  EXPECT_EQ(p[0][1], (LatLng{40.0, 117.0}));
  EXPECT_TRUE(p[1].empty());
  // The integers 40 and 117 come back as 40.0 and 117.0.
  EXPECT_EQ(polygon_list_to_json(p).dump(), "[[[39.9,116.4],[40.0,117.0]],[]]");
  EXPECT_TRUE(polygon_list_from_json(nullptr).empty());
}

}  // namespace
