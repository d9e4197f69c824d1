// Area import from boundary files: GeoJSON shapes, Shapefiles through OGR, the district-likeness
// question, reprojection of projected layers, and drawing in the map's datum.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "regions_fixture.h"
#include "tools/proj_transform.h"
#include "ui/regions/area_handlers.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::EnvGuard;

namespace {

// The tables fill this by position, so the members' order is part of its use.
struct ShapeSpec {
  OGRwkbGeometryType type = wkbPolygon;
  int epsg = 4326;
  QList<QPair<QString, QString>> fields;  // name, value of every record
  QStringList wkt;                        // one record each, in the layer's coordinates
};

// Writes one Shapefile layer with a record per WKT string. The dataset closes when the function
// returns, and only then are its files sure to be complete for the import.
void write_shapefile(const QString& path, const ShapeSpec& spec) {
  // Must come before the lookup below, which returns null for a driver that is not registered.
  proj::ensure_gdal();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
  std::unique_ptr<GDALDataset> ds(driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(ds);
  OGRSpatialReference srs;
  srs.importFromEPSG(spec.epsg);
  // EPSG:4326 officially puts latitude first; this makes x the longitude, as in the WKT "116 39".
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  // The attribute table is written as UTF-8 so that Chinese names survive. The layer does not take
  // over the option list, which is therefore freed here.
  char** options = CSLSetNameValue(nullptr, "ENCODING", "UTF-8");
  OGRLayer* layer = ds->CreateLayer("layer", &srs, spec.type, options);
  CSLDestroy(options);
  ASSERT_TRUE(layer);
  for (const auto& f : spec.fields) {
    OGRFieldDefn defn(f.first.toUtf8().constData(), OFTString);
    layer->CreateField(&defn);
  }
  for (const QString& wkt : spec.wkt) {
    OGRFeature feature(layer->GetLayerDefn());
    // Fields are addressed by index, which matches because they were created in the same order.
    for (int i = 0; i < spec.fields.size(); ++i) feature.SetField(i, spec.fields[i].second.toUtf8().constData());
    OGRGeometry* geometry = nullptr;
    const QByteArray text = wkt.toUtf8();
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(text.constData(), nullptr, &geometry), OGRERR_NONE) << text.data();
    // The feature takes ownership of the geometry, so it must not be freed here.
    feature.SetGeometryDirectly(geometry);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

class AreaImport : public velmar::test::RegionsTest {
 protected:
  void SetUp() override {
    RegionsTest::SetUp();
    // Runs after the base SetUp has checked the scratch folder. The first file dialog is expected
    // to start in this home folder.
    qputenv("HOME", QFile::encodeName(scratch("home")));
    area.update_status = [this](const QString& t) { host.update_status(t); };
  }
  // Imports `path`; the box answers are queued before.
  void import(const QString& path) {
    // The spy and the chosen file are ready before the dialog opens. Rejected files also end in
    // import_finished, so the same wait serves the failure cases.
    QSignalSpy done(&area, &AreaHandlers::import_finished);
    prompter.answer_file(path);
    area.import_range();
    ASSERT_TRUE(wait_signals(done));
  }
  // Clears the records between table rows but leaves the handler as it is, so its current area and
  // last folder carry over. Tests of what survives a failure rely on that.
  void reset() {
    prompter.records.clear();
    host.statuses.clear();
    host.drawn.clear();
    host.clears = 0;
  }

  EnvGuard home_{"HOME"};
  // The bridge and host belong to the base class, so they are built before the handler and outlive
  // it.
  AreaHandlers area{&bridge, &host};
};

// Each row gives a file and the one box or status it must lead to. An empty status marks a
// rejected file, for which nothing may be drawn.
TEST_F(AreaImport, GeoJsonTable) {
  struct Case {
    const char* file;
    const char* content;
    QString box;  // "title|text" of the one box, or empty
    QString status;
    PolygonList drawn;  // when drawn
  };
  // Points are latitude first, so the file's [116,39] becomes {39, 116}. GeoJSON rings are kept as
  // the file has them: this one stays open with three points.
  const PolygonRing open_ring = {{39, 116}, {39, 117}, {40, 117}};
  // The reader is lenient about form: a bare ring, a missing type and a .txt name are accepted,
  // and a third coordinate is dropped. Only the outer ring of a polygon with a hole is kept, and a
  // null geometry is skipped. A lone Feature is refused. Empty coordinates are an error, while one
  // empty ring is still drawn, with a status saying that no extent could be computed.
  const std::vector<Case> cases = {
      {"polygon.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Polygon",
           "coordinates":[[[116,39],[117,39],[117,40]]]}}]})",
       "",
       "已导入范围: polygon.geojson，包含 1 个多边形",
       {open_ring}},
      {"bare_ring.json",
       R"({"type":"Polygon","coordinates":[[116,39,5],[117,39,5],[117,40,5]]})",
       "",
       "已导入范围: bare_ring.json，包含 1 个多边形",
       {open_ring}},
      {"no_type.json",
       R"({"coordinates":[[[116,39],[117,39],[117,40]]]})",
       "",
       "已导入范围: no_type.json，包含 1 个多边形",
       {open_ring}},
      {"hole.geojson",
       R"({"type":"Polygon","coordinates":[[[116,39],[117,39],[117,40]],[[116.5,39.2],[116.6,39.2],[116.6,39.3]]]})",
       "",
       "已导入范围: hole.geojson，包含 1 个多边形",
       {open_ring}},
      {"multi.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":null},
           {"type":"Feature","geometry":{"type":"MultiPolygon","coordinates":[[[[116,39],[117,39],[117,40]]],
           [[[1,2],[3,4],[5,6],[1,2]]],[[[7,8],[9,10],[11,12]]]]}}]})",
       "",
       "已导入范围: multi.geojson，包含 3 个多边形",
       {open_ring, {{2, 1}, {4, 3}, {6, 5}, {2, 1}}, {{8, 7}, {10, 9}, {12, 11}}}},
      {"points.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}},
           {"type":"Feature","geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}}]})",
       "错误|文件中未找到有效的多边形数据",
       "",
       {}},
      {"feature.geojson",
       R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[116,39],[117,39],[117,40]]]}})",
       "错误|无法识别的文件格式",
       "",
       {}},
      {"empty.geojson", R"({"type":"Polygon","coordinates":[]})", "错误|导入范围文件失败: 多边形坐标为空", "", {}},
      {"empty_ring.geojson",
       R"({"type":"Polygon","coordinates":[[]]})",
       "",
       "已导入范围: empty_ring.geojson，但无法计算外包矩形",
       {{}}},
      {"list.json", R"([1, 2])", "错误|导入范围文件失败: 文件内容不是 JSON 对象", "", {}},
      {"ring.txt",
       R"({"type":"Polygon","coordinates":[[[116,39],[117,39],[117,40]]]})",
       "",
       "已导入范围: ring.txt，包含 1 个多边形",
       {open_ring}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    reset();
    write_file(scratch(c.file), c.content);
    import(scratch(c.file));
    QStringList boxes;
    for (const auto& r : prompter.of_kind("message")) boxes << r.title + "|" + r.text;
    // Whole lists are compared, so a second box fails the row as surely as a wrong text.
    EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList(c.box));
    EXPECT_EQ(host.statuses, c.status.isEmpty() ? QStringList() : QStringList(c.status));
    if (c.status.isEmpty()) {
      EXPECT_TRUE(host.drawn.isEmpty());
      // A rejected file must not even clear the map, so the earlier drawing stays.
      EXPECT_EQ(host.clears, 0);
    } else {
      ASSERT_EQ(host.drawn.size(), 1);
      EXPECT_EQ(host.drawn[0], c.drawn);
      // A success replaces what was there: one clear and one draw call, however many polygons the
      // file has.
      EXPECT_EQ(host.clears, 1);
    }
  }
  // Not JSON at all.
  reset();
  write_file(scratch("bad.json"), "{nope");
  import(scratch("bad.json"));
  ASSERT_EQ(prompter.of_kind("message").size(), 1);
  // The rest of the text is the detail of the parse error, so only the fixed beginning is
  // compared.
  EXPECT_TRUE(prompter.records.last().text.startsWith("导入范围文件失败: "))
      << prompter.records.last().text.toStdString();
}

TEST_F(AreaImport, TheRecordIsTheFilesAreaAndTheDrawingFollowsTheMapsDatum) {
  // Makes the host convert for a GCJ-02 map, so that drawn and stored coordinates differ and a
  // mix-up shows.
  host.gcj_map = true;
  write_file(scratch("a.geojson"), R"({"type":"MultiPolygon","coordinates":[[[[116,39],[117,39],[117,40]]],
                                       [[[116.5,38.5],[116.8,38.5],[116.8,38.9]]]]})");
  import(scratch("a.geojson"));
  // Two triangles with overlapping extents: the lowest latitude, 38.5, comes from the second and
  // the other three limits from the first, so an extent taken from one ring alone would fail.
  const PolygonList file = {{{39, 116}, {39, 117}, {40, 117}}, {{38.5, 116.5}, {38.5, 116.8}, {38.9, 116.8}}};
  const PolygonList shifted = convert_polygons_wgs84_to_gcj02(file);
  ASSERT_EQ(host.drawn.size(), 1);
  EXPECT_EQ(host.drawn[0], shifted);  // drawn like a district boundary
  EXPECT_EQ(area.current_polygons(), shifted);
  EXPECT_EQ(area.last_polygon_vertices(), shifted);
  // The download area is the file's own WGS84 area.
  const auto& info = area.get_area_info();
  ASSERT_TRUE(info.has_value());
  // Exact comparison works here because the limits are values taken from the file, not results of
  // a conversion.
  EXPECT_EQ(info->min_lat, 38.5);
  EXPECT_EQ(info->max_lat, 40);
  EXPECT_EQ(info->min_lon, 116);
  EXPECT_EQ(info->max_lon, 117);
  EXPECT_EQ(info->polygons, file);
  EXPECT_EQ(info->polygon_count, 2);
  // The metric figures must follow from the unshifted WGS84 limits, passed as latitudes first and
  // then longitudes.
  const MetricExtent m = convert_to_metric(38.5, 40, 116, 117);
  EXPECT_EQ(info->width_km, m.width_km);
  EXPECT_EQ(info->height_km, m.height_km);
  EXPECT_EQ(info->perimeter_km, m.perimeter_km);
  EXPECT_EQ(info->area_km2, m.area_km2);
}

// Covers which attributes pass as district data, what the confirm box does, and how many rings
// each geometry yields.
TEST_F(AreaImport, ShapefileTable) {
  const QString square = "POLYGON((116 39,117 39,117 40,116 40,116 39))";
  struct Case {
    const char* name;
    ShapeSpec spec;
    QStringList answers;  // labels pressed on the confirm box
    QStringList boxes;    // "title|text"
    int rings;            // drawn rings; -1: nothing drawn
  };
  const QString question =
      "数据确认|该 Shapefile 可能不是行政区划数据（缺少区划代码或名称字段）。\n\n"
      "继续导入可能导致非预期的绘制效果。是否仍要导入？";
  // The field names ADCODE, gb and code raise no question. With a name field the value decides:
  // 海淀区 passes, Central Park is asked about. In the go-on row a polygon and a multipolygon of two
  // parts give 1 + 2 = 3 rings. Lines are refused with a box of their own and never reach the
  // question.
  const std::vector<Case> cases = {
      {"adcode", {wkbPolygon, 4326, {{"ADCODE", "110105"}}, {square}}, {}, {}, 1},
      {"open_ring", {wkbPolygon, 4326, {{"gb", "1"}}, {"POLYGON((116 39,117 39,117 40))"}}, {}, {}, 1},
      {"district_name", {wkbPolygon, 4326, {{"NAME", "海淀区"}}, {square}}, {}, {}, 1},
      {"no_keywords_cancel", {wkbPolygon, 4326, {{"name", "Central Park"}}, {square}}, {"取消"}, {question}, -1},
      {"no_keywords_go_on",
       {wkbPolygon, 4326, {{"other", "x"}}, {square, "MULTIPOLYGON(((1 2,3 4,5 6,1 2)),((7 8,9 10,11 12,7 8)))"}},
       {"确定"},
       {question},
       3},
      {"lines",
       {wkbLineString, 4326, {{"code", "1"}}, {"LINESTRING(116 39,117 40)"}},
       {},
       {"不支持的数据类型|仅支持面状（Polygon/MultiPolygon）区划数据，当前几何类型为：Line String\n\n"
        "请选择行政区划面状 Shapefile 文件。"},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    QDir().mkpath(scratch(c.name));
    write_shapefile(scratch(QString("%1/%1.shp").arg(c.name)), c.spec);
    // Chosen with the extension in capitals: still a Shapefile.
    const QString path = scratch(QString("%1/%1.SHP").arg(c.name));
    // Only the .shp file is renamed; the files written beside it keep their small-letter
    // extensions.
    ASSERT_TRUE(QFile::rename(scratch(QString("%1/%1.shp").arg(c.name)), path));
    // Queued before the import, because the confirm box opens while it runs.
    for (const QString& a : c.answers) prompter.answer_button(a);
    import(path);
    QStringList boxes;
    for (const auto& r : prompter.of_kind("message")) boxes << r.title + "|" + r.text;
    EXPECT_EQ(boxes, c.boxes);
    // Nothing was drawn, so there are no rings or import status to check for this row.
    if (c.rings < 0) {
      EXPECT_TRUE(host.drawn.isEmpty());
      continue;
    }
    ASSERT_EQ(host.drawn.size(), 1);
    ASSERT_EQ(host.drawn[0].size(), size_t(c.rings));
    for (const PolygonRing& ring : host.drawn[0]) {
      EXPECT_EQ(ring.front(), ring.back());  // closed, also when the file's ring is open
      // Three distinct corners and the repeated first one make four; the open_ring row starts with
      // three points and reaches four by being closed.
      EXPECT_GE(ring.size(), 4u);
    }
    EXPECT_EQ(host.statuses, QStringList(QString("已导入范围: %1.SHP，包含 %2 个多边形").arg(c.name).arg(c.rings)));
  }
  // The question has no icon, "确定" first and the default, "取消" the escape.
  reset();
  const QString path = scratch("q/q.shp");
  QDir().mkpath(scratch("q"));
  // Without any attribute fields the file cannot look like district data, so the question must
  // come, and no button has been queued for it.
  write_shapefile(path, {wkbPolygon, 4326, {}, {square}});
  import(path);
  ASSERT_EQ(prompter.of_kind("message").size(), 1);
  EXPECT_EQ(prompter.records.last().icon, PromptIcon::None);
  EXPECT_EQ(prompter.records.last().buttons, QStringList({"确定", "取消"}));
  EXPECT_TRUE(host.drawn.isEmpty());  // unanswered: cancelled
}

// The stored numbers are metres, so without reprojection they would be far outside any range of
// degrees.
TEST_F(AreaImport, AProjectedShapefileIsReprojectedToDegrees) {
  // A ring given in degrees, stored in UTM zone 50N metres.
  const std::vector<std::pair<double, double>> lnglat = {{116, 39}, {117, 39}, {117, 40}, {116, 39}};
  QStringList coords;
  for (auto [lng, lat] : lnglat) {
    double x = lng, y = lat;
    // Converts the one point in place, with longitude as x and latitude as y.
    proj::transform("EPSG:4326", "EPSG:32650", &x, &y, 1);
    // Six decimals of a metre are far finer than the 1e-7 degrees, about a centimetre, allowed in
    // the comparison below.
    coords << QString("%1 %2").arg(x, 0, 'f', 6).arg(y, 0, 'f', 6);
  }
  QDir().mkpath(scratch("utm"));
  write_shapefile(scratch("utm/utm.shp"),
                  {wkbPolygon, 32650, {{"adcode", "1"}}, {"POLYGON((" + coords.join(",") + "))"}});
  import(scratch("utm/utm.shp"));
  ASSERT_EQ(host.drawn.size(), 1);
  ASSERT_EQ(host.drawn[0].size(), 1u);
  const PolygonRing& ring = host.drawn[0][0];
  // The ring was already closed, so the import must not add another closing point: four points in,
  // four out.
  ASSERT_EQ(ring.size(), lnglat.size());
  // The Shapefile writer may turn the ring round; every point is one of the given ones.
  for (const LatLng& p : ring) {
    bool found = false;
    for (auto [lng, lat] : lnglat) found = found || (std::abs(p.lng - lng) < 1e-7 && std::abs(p.lat - lat) < 1e-7);
    EXPECT_TRUE(found) << p.lng << "," << p.lat;
  }
  // The limits are now results of a conversion there and back, so they are compared with a
  // tolerance.
  EXPECT_NEAR(area.get_area_info()->max_lat, 40, 1e-7);
  EXPECT_NEAR(area.get_area_info()->min_lon, 116, 1e-7);
}

TEST_F(AreaImport, FailuresKeepWhatWasThereAndTheFolderIsRemembered) {
  write_file(scratch("files/ok.geojson"), R"({"type":"Polygon","coordinates":[[[116,39],[117,39],[117,40]]]})");
  import(scratch("files/ok.geojson"));
  // A copy, not a reference, so it still holds the first area after the failed import below.
  const auto before = area.get_area_info();
  ASSERT_TRUE(before.has_value());
  // With no import done yet, the dialog starts in the home folder.
  EXPECT_EQ(prompter.of_kind("open_file")[0].dir, scratch("home"));
  EXPECT_EQ(prompter.of_kind("open_file")[0].title, "导入范围文件");
  EXPECT_EQ(prompter.of_kind("open_file")[0].text,
            "范围文件 (*.json *.geojson *.shp);;GeoJSON文件 (*.json *.geojson);;Shapefile (*.shp);;所有文件 (*.*)");

  reset();
  write_file(scratch("other/broken.shp"), "not a shapefile");
  import(scratch("other/broken.shp"));
  ASSERT_EQ(prompter.of_kind("message").size(), 1);
  EXPECT_EQ(prompter.records.last().title, "错误");
  // Only the fixed beginning is compared, as the rest depends on what the reader reports.
  EXPECT_TRUE(prompter.records.last().text.startsWith("读取 Shapefile 失败: "));
  EXPECT_TRUE(host.drawn.isEmpty());
  EXPECT_EQ(area.get_area_info()->polygons, before->polygons);
  // The folder is remembered as soon as a file is chosen there, even though reading it failed.
  EXPECT_EQ(area.last_import_dir(), scratch("other"));

  // Cancel: nothing happens; the next dialog starts in the last folder.
  reset();
  // Called directly, because the import helper would queue a file and wait for the end of an
  // import. With no file queued the dialog counts as cancelled.
  area.import_range();
  EXPECT_EQ(prompter.of_kind("open_file").last().dir, scratch("other"));
  EXPECT_TRUE(host.statuses.isEmpty());
}

// The area record and the current polygons are separate state: this follows which calls change
// one, both or neither.
TEST_F(AreaImport, AreaRecordsFromTheMapAndBoundaryExtents) {
  AreaInfo drawn;
  drawn.polygons = PolygonList{{{1, 2}, {3, 4}, {5, 6}}};
  area.set_area_info(drawn);
  EXPECT_EQ(area.current_polygons(), drawn.polygons);
  area.set_area_info(std::nullopt);  // a right click keeps the polygons
  EXPECT_FALSE(area.get_area_info().has_value());
  EXPECT_EQ(area.current_polygons(), drawn.polygons);
  area.set_area_info(AreaInfo());  // a record without polygons has none
  // Unlike the empty optional above, a record that is present but has no polygons wipes the
  // current ones.
  EXPECT_FALSE(area.current_polygons().has_value());

  const PolygonList rings = {{{39, 116}, {39, 117}, {40, 117}}};
  area.store_boundary_extent(rings, "甲");
  ASSERT_TRUE(area.get_area_info());
  EXPECT_EQ(area.get_area_info()->polygon_count, 1);
  // Removes the record so that the next check can only pass if the second call stores it again.
  area.set_area_info(std::nullopt);
  area.store_boundary_extent(rings, "甲");  // from the cache
  EXPECT_EQ(area.get_area_info()->max_lon, 117);
  // One empty ring has no extent, so it leads to the message about invalid data and leaves the
  // record alone.
  area.store_boundary_extent({{}}, "乙");
  area.store_boundary_extent({{{1, 2}, {3, 4}}}, "丙");  // two points: no polygon, nothing stored
  // Three messages for four calls: the repeated name reports again, and the two-point ring adds
  // none.
  EXPECT_EQ(host.statuses, QStringList({"甲 已准备，双击地图任意区域可下载整体范围",
                                        "甲 已准备，双击地图任意区域可下载整体范围", "乙 边界数据无效，无法计算范围"}));
  // Still the first ring's limit; had the two-point ring been stored, this would be 4.
  EXPECT_EQ(area.get_area_info()->max_lon, 117);
}

}  // namespace
