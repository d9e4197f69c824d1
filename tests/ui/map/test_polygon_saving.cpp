// Saving drawn polygons: the metrics against OGR's planar figures and PROJ's geodesic ones, the
// GeoJSON document, and the Shapefile read back with OGR.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <geodesic.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "map_fixture.h"
#include "ui/map/ogr_support.h"
#include "ui/map/polygon_saving.h"

using namespace velmar;
using velmar::test::MapTest;
using namespace velmar::ui;

namespace {

// Turns degrees into the radians that std::cos expects.
const double kRad = M_PI / 180.0;

// Points are {lat, lng}. The ring is left open, and its mean latitude is (30 + 30.1 + 30.05) / 3 =
// 30.05. It runs north first and then east, so clockwise.
const PolygonRing kTriangle = {{30, 120}, {30.1, 120}, {30.05, 120.1}};
// The first corner is stored again as a fifth point, so the mean latitude is 150.2 / 5 = 30.04 and
// not the 30.05 of the square's middle.
const PolygonRing kClosedSquare = {{30, 120}, {30, 120.1}, {30.1, 120.1}, {30.1, 120}, {30, 120}};
const PolygonRing kTwoPoints = {{30, 120}, {30.1, 120.1}};
// Three entries but only two distinct points: counting entries alone would take this for a
// polygon.
const PolygonRing kTwoPointsClosed = {{30, 120}, {30.1, 120.1}, {30, 120}};

// OGR's planar polygon of the ring (closed for it).
OGRPolygon ogr_polygon(const PolygonRing& ring) {
  OGRLinearRing outline;
  // OGR takes x before y, so longitude goes first.
  for (const LatLng& p : ring) outline.addPoint(p.lng, p.lat);
  // Adds the first point again only when the ring does not already end on it, so open and closed
  // input both work.
  outline.closeRings();
  OGRPolygon polygon;
  // addRing stores a copy, so the local ring may go out of scope.
  polygon.addRing(&outline);
  return polygon;
}

// Averages over the stored entries, a repeated closing point included, because the metrics under
// test do the same. The ring must not be empty: the division would be 0 / 0.
double mean_lat(const PolygonRing& ring) {
  double sum = 0;
  for (const LatLng& p : ring) sum += p.lat;
  return sum / double(ring.size());
}

// Geodesic area (km²) and perimeter (km) on the WGS84 ellipsoid.
std::pair<double, double> geodesic(const PolygonRing& ring) {
  geod_geodesic g;
  geod_init(&g, 6378137, 1 / 298.257223563);
  geod_polygon p;
  // The 0 asks for a polygon and not a polyline, so the library adds the last edge back to the
  // start itself.
  geod_polygon_init(&p, 0);
  PolygonRing open = ring;
  // The library closes the ring, so a repeated first point is dropped here. The size check keeps a
  // lone point, whose front and back are the same element.
  if (open.size() > 1 && open.front() == open.back()) open.pop_back();
  for (const LatLng& pt : open) geod_polygon_addpoint(&g, &p, pt.lat, pt.lng);
  double area = 0, perimeter = 0;
  // With reverse 0 and sign 1 a counter-clockwise ring gives a positive area and a clockwise one a
  // negative area. kTriangle is clockwise, hence the fabs below.
  geod_polygon_compute(&g, &p, 0, 1, &area, &perimeter);
  // Square metres to km² and metres to km.
  return {std::fabs(area) / 1e6, perimeter / 1e3};
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class SavingTest : public MapTest {};

}  // namespace

// Each ring is checked twice: almost exactly against the flat formula rebuilt from OGR's figures
// in degrees, then loosely against the ellipsoid. The first check pins the formula, the second
// shows that the formula is reasonable.
TEST_F(SavingTest, MetricsAgainstPlanarAndGeodesicReferences) {
  for (const PolygonRing& ring : {kTriangle, kClosedSquare}) {
    const OGRPolygon polygon = ogr_polygon(ring);
    // A degree of longitude shrinks with the cosine of the latitude, here about 0.866.
    const double c = std::cos(mean_lat(ring) * kRad);
    // Square degrees to km², with 111.32 km to a degree. The triangle covers 0.1 * 0.1 / 2 = 0.005
    // square degrees, so 0.005 * 111.32 * 111.32 * 0.8656 gives about 53.6 km².
    const double area = polygon.get_Area() * 111.32 * 111.32 * c;
    // The whole length in degrees is scaled by the average of the east-west and north-south
    // factors, whatever way an edge runs. For the square that is 0.4 * 103.84, about 41.5 km.
    const double perimeter = polygon.getExteriorRing()->get_Length() * (111.32 * c + 111.32) / 2;
    // The tolerance is relative and leaves room for floating-point rounding only, not for another
    // formula.
    EXPECT_NEAR(polygon_area_km2(ring), area, area * 1e-12);
    EXPECT_NEAR(polygon_perimeter_km(ring), perimeter, perimeter * 1e-12);
    // The flat earth stays within 1 % of the ellipsoid at this size and latitude.
    const auto [g_area, g_perimeter] = geodesic(ring);
    EXPECT_NEAR(polygon_area_km2(ring), g_area, g_area * 0.01);
    EXPECT_NEAR(polygon_perimeter_km(ring), g_perimeter, g_perimeter * 0.01);

    OGREnvelope box;
    polygon.getEnvelope(&box);
    const auto metrics = bounding_box_metrics(ring);
    ASSERT_TRUE(metrics);
    // The pair is (width, height). Height needs no cosine, since degrees of latitude are taken as
    // equally long.
    EXPECT_DOUBLE_EQ(metrics->second, (box.MaxY - box.MinY) * 111.32);
    // The width uses the latitude halfway up the box, not the mean of the points: 30.05 for the
    // square, where the area uses 30.04.
    EXPECT_DOUBLE_EQ(metrics->first, (box.MaxX - box.MinX) * 111.32 * std::cos((box.MinY + box.MaxY) / 2 * kRad));
    double s12 = 0;
    geod_geodesic g;
    geod_init(&g, 6378137, 1 / 298.257223563);
    // Measures along the western edge, from the south-west corner due north, so the distance is
    // the box height. The two null pointers skip the azimuths.
    geod_inverse(&g, box.MinY, box.MinX, box.MaxY, box.MinX, &s12, nullptr, nullptr);
    EXPECT_NEAR(metrics->second, s12 / 1e3, s12 / 1e3 * 0.01);
  }
  // The closing point counts in the mean latitude: closing a ring changes its figures a little.
  EXPECT_NE(polygon_area_km2(kTriangle), polygon_area_km2(closed_ring(kTriangle)));

  // Fewer than three distinct points, or none: no area, no perimeter.
  for (const PolygonRing& ring : {kTwoPoints, kTwoPointsClosed, PolygonRing{}, PolygonRing{{30, 120}}}) {
    EXPECT_EQ(polygon_area_km2(ring), 0.0);
    EXPECT_EQ(polygon_perimeter_km(ring), 0.0);
  }
  // Two points enclose no area but still span a box, so here there is a result; an empty ring has
  // none.
  const auto two = bounding_box_metrics(kTwoPoints);
  ASSERT_TRUE(two);
  EXPECT_GT(two->first, 0);
  EXPECT_FALSE(bounding_box_metrics({}));
}

// Compares the whole text, so key order, indentation and the missing final newline are all fixed
// by this test.
TEST_F(SavingTest, GeoJsonRingsClosedLongitudeFirstIndentTwo) {
  // Given as {lat, lng}. The first ring is open and must gain a closing point; the second is
  // closed already and must not gain another.
  const PolygonList polygons = {{{39.9, 116.4}, {40, 116.5}, {40, 116.4}}, {{1, 2}, {3, 4}, {5, 6}, {1, 2}}};
  // Whole numbers keep a decimal: latitude 40 is written as 40.0.
  EXPECT_EQ(polygons_geojson_text(polygons),
            "{\n"
            "  \"type\": \"FeatureCollection\",\n"
            "  \"features\": [\n"
            "    {\n"
            "      \"type\": \"Feature\",\n"
            "      \"geometry\": {\n"
            "        \"type\": \"Polygon\",\n"
            "        \"coordinates\": [\n"
            "          [\n"
            "            [\n              116.4,\n              39.9\n            ],\n"
            "            [\n              116.5,\n              40.0\n            ],\n"
            "            [\n              116.4,\n              40.0\n            ],\n"
            "            [\n              116.4,\n              39.9\n            ]\n"
            "          ]\n"
            "        ]\n"
            "      },\n"
            "      \"properties\": {}\n"
            "    },\n"
            "    {\n"
            "      \"type\": \"Feature\",\n"
            "      \"geometry\": {\n"
            "        \"type\": \"Polygon\",\n"
            "        \"coordinates\": [\n"
            "          [\n"
            "            [\n              2.0,\n              1.0\n            ],\n"
            "            [\n              4.0,\n              3.0\n            ],\n"
            "            [\n              6.0,\n              5.0\n            ],\n"
            "            [\n              2.0,\n              1.0\n            ]\n"
            "          ]\n"
            "        ]\n"
            "      },\n"
            "      \"properties\": {}\n"
            "    }\n"
            "  ]\n"
            "}");

  // Written over an older file and read back by OGR.
  const QString path = scratch("drawn.geojson");
  write_file(path, "old content");
  QString error;
  ASSERT_TRUE(write_polygons_geojson(polygons, path, &error)) << error.toStdString();
  ogr::DatasetPtr ds = ogr::open_vector(path);
  ASSERT_TRUE(ds);
  OGRLayer* layer = ds->GetLayer(0);
  ASSERT_EQ(layer->GetFeatureCount(), 2);
  // GetNextFeature hands the feature to the caller, so the smart pointer owns it. The ring below
  // points into it and must not outlive it.
  ogr::FeaturePtr first(layer->GetNextFeature());
  const auto* ring = first->GetGeometryRef()->toPolygon()->getExteriorRing();
  ASSERT_EQ(ring->getNumPoints(), 4);
  // Compared exactly: the text must carry enough digits to read back as the same double.
  EXPECT_EQ(ring->getX(0), 116.4);
  EXPECT_EQ(ring->getY(0), 39.9);
  EXPECT_TRUE(ring->get_IsClosed());
}

TEST_F(SavingTest, ShapefileFieldsProjectionAndChineseNameReadBack) {
  const PolygonList polygons = {kTriangle, kClosedSquare, kTwoPoints};
  const QString path = scratch("out/绘制.shp");
  QDir().mkpath(scratch("out"));
  // An older set of the same name: replaced, and its stale index goes.
  write_file(scratch("out/绘制.shp"), "old");
  write_file(scratch("out/绘制.qix"), "old");
  QString error;
  ASSERT_TRUE(write_polygons_shapefile(polygons, path, &error)) << error.toStdString();
  EXPECT_FALSE(QFile::exists(scratch("out/绘制.qix")));
  // The listing is sorted by name and includes hidden entries, so a leftover working file would
  // fail the comparison too.
  EXPECT_EQ(QDir(scratch("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"绘制.cpg", "绘制.dbf", "绘制.prj", "绘制.shp", "绘制.shx"}));
  EXPECT_EQ(read_file(scratch("out/绘制.cpg")).trimmed(), "UTF-8");

  ogr::DatasetPtr ds = ogr::open_vector(path);
  ASSERT_TRUE(ds);
  OGRLayer* layer = ds->GetLayer(0);
  // wkbFlatten drops the Z and M flags, leaving the plain geometry type.
  EXPECT_EQ(wkbFlatten(layer->GetGeomType()), wkbPolygon);
  const OGRSpatialReference* srs = layer->GetSpatialRef();
  ASSERT_TRUE(srs);
  // AutoIdentifyEPSG changes the object it is called on, so it works on a copy of the layer's
  // const reference system.
  OGRSpatialReference identified(*srs);
  identified.AutoIdentifyEPSG();
  EXPECT_STREQ(identified.GetAuthorityName(nullptr), "EPSG");
  EXPECT_STREQ(identified.GetAuthorityCode(nullptr), "4326");

  OGRFeatureDefn* defn = layer->GetLayerDefn();
  // The expected columns in order. A dBASE column name holds at most ten characters, which
  // perimeter_ fills exactly.
  const struct {
    const char* name;
    OGRFieldType type;
    int width, precision;
  } fields[] = {{"id", OFTInteger, 10, 0},    {"name", OFTString, 50, 0},    {"area_km2", OFTReal, 10, 2},
                {"width_km", OFTReal, 10, 2}, {"height_km", OFTReal, 10, 2}, {"perimeter_", OFTReal, 10, 2}};
  ASSERT_EQ(defn->GetFieldCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_STREQ(defn->GetFieldDefn(i)->GetNameRef(), fields[i].name);
    // OGR reads a ten-digit integer column back as 64-bit.
    const OGRFieldType type = defn->GetFieldDefn(i)->GetType();
    EXPECT_EQ(type == OFTInteger64 ? OFTInteger : type, fields[i].type);
    EXPECT_EQ(defn->GetFieldDefn(i)->GetWidth(), fields[i].width);
    EXPECT_EQ(defn->GetFieldDefn(i)->GetPrecision(), fields[i].precision);
  }

  // Must stop the test on a mismatch, since the loop below indexes polygons by the number of
  // features read.
  ASSERT_EQ(layer->GetFeatureCount(), 3);
  int index = 0;
  while (ogr::FeaturePtr f{layer->GetNextFeature()}) {
    SCOPED_TRACE(index);
    // The stored figures belong to the closed ring. For the triangle that moves the mean latitude
    // from 30.05 to 120.15 / 4 = 30.0375.
    const PolygonRing closed = closed_ring(polygons[std::size_t(index)]);
    EXPECT_EQ(f->GetFieldAsInteger("id"), index);
    EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString("name")), QStringLiteral("自定义几何图形"));
    // The column keeps two decimals, so rounding may move a value by up to half of 0.01.
    EXPECT_NEAR(f->GetFieldAsDouble("area_km2"), polygon_area_km2(closed), 0.005);
    EXPECT_NEAR(f->GetFieldAsDouble("width_km"), bounding_box_metrics(closed)->first, 0.005);
    EXPECT_NEAR(f->GetFieldAsDouble("height_km"), bounding_box_metrics(closed)->second, 0.005);
    EXPECT_NEAR(f->GetFieldAsDouble("perimeter_"), polygon_perimeter_km(closed), 0.005);
    // Shapefile outer rings run clockwise: the writer may turn a ring round, never change it.
    const auto* ring = f->GetGeometryRef()->toPolygon()->getExteriorRing();
    ASSERT_EQ(ring->getNumPoints(), int(closed.size()));
    PolygonRing read, reversed;
    // Back from x, y to {lat, lng}, so the points compare directly with the input.
    for (int k = 0; k < ring->getNumPoints(); ++k) read.push_back({ring->getY(k), ring->getX(k)});
    reversed.assign(closed.rbegin(), closed.rend());
    EXPECT_TRUE(read == closed || read == reversed);
    ++index;
  }
  // The open triangle got its closing point; the square kept its five; two points say nothing.
  ds.reset();
  ds = ogr::open_vector(path);
  // The old layer belonged to the dataset that was just closed, so it has to be fetched again.
  layer = ds->GetLayer(0);
  ogr::FeaturePtr triangle(layer->GetFeature(0));
  EXPECT_EQ(triangle->GetGeometryRef()->toPolygon()->getExteriorRing()->getNumPoints(), 4);
  ogr::FeaturePtr square(layer->GetFeature(1));
  EXPECT_EQ(square->GetGeometryRef()->toPolygon()->getExteriorRing()->getNumPoints(), 5);
  // The two-point ring is still written as a record: its area and perimeter are zero, but it is
  // not left out.
  ogr::FeaturePtr pair(layer->GetFeature(2));
  EXPECT_EQ(pair->GetFieldAsDouble("area_km2"), 0.0);
  EXPECT_EQ(pair->GetFieldAsDouble("perimeter_"), 0.0);
}

// One empty ring must make the whole write fail, even though the triangle before it is valid.
TEST_F(SavingTest, AShapefileThatCannotBeWrittenLeavesTheOldFiles) {
  QDir().mkpath(scratch("keep"));
  write_file(scratch("keep/a.shp"), "old");
  QString error;
  EXPECT_FALSE(write_polygons_shapefile({kTriangle, PolygonRing{}}, scratch("keep/a.shp"), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(read_file(scratch("keep/a.shp")), "old");
  // Neither companion files nor temporary ones may remain beside the old file.
  EXPECT_EQ(QDir(scratch("keep")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"a.shp"});
}
