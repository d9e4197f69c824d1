// District boundary export: the GeoJSON text byte for byte, the Shapefile read back with OGR,
// the district fetched by the node's code, and every failure's box.
#include <QLineEdit>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "regions_fixture.h"
#include "tools/proj_transform.h"
#include "ui/regions/area_handlers.h"
#include "ui/regions/boundary_export.h"
#include "ui/regions/district_handler.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::district;
using velmar::test::district_answer;
using velmar::test::EnvGuard;
using velmar::test::FakeAnswer;
using velmar::test::json;

namespace {

// What the service's boundary "MULTIPOLYGON(((116 39,117.5 39,117 40.25,116 39)))" exports as.
const char* kGoldenPolygon = R"({
  "type": "FeatureCollection",
  "features": [
    {
      "type": "Feature",
      "geometry": {
        "type": "Polygon",
        "coordinates": [
          [
            [
              116.0,
              39.0
            ],
            [
              117.5,
              39.0
            ],
            [
              117.0,
              40.25
            ],
            [
              116.0,
              39.0
            ]
          ]
        ]
      },
      "properties": {
        "name": "朝阳区",
        "adcode": "156110105",
        "center": "116.44,39.92",
        "level": "district"
      }
    }
  ]
})";

// Expected text for two rings given as [lat, lng]. Each ring becomes a polygon of its own and its
// pairs are swapped, so {2, 1.5} prints as 1.5, 2.0. Whole numbers keep ".0", 1e-05 keeps its
// exponent, quotes are escaped while "<" and Chinese text stay raw, and open rings are left open.
const char* kGoldenMulti = R"({
  "type": "FeatureCollection",
  "features": [
    {
      "type": "Feature",
      "geometry": {
        "type": "MultiPolygon",
        "coordinates": [
          [
            [
              [
                1.5,
                2.0
              ],
              [
                3.0,
                4.0
              ],
              [
                1e-05,
                -0.1
              ]
            ]
          ],
          [
            [
              [
                10.0,
                20.0
              ]
            ]
          ]
        ]
      },
      "properties": {
        "name": "\"引号\" <b>",
        "adcode": "",
        "center": "0,0",
        "level": ""
      }
    }
  ]
})";

// What read_shapefile() found. The defaults double as the answer for a file that did not open, so
// a missing file shows up as 0 records.
struct ShapeRead {
  int records = 0;
  QStringList fields;  // "name:width"
  QList<QStringList> values;
  QList<PolygonRing> rings;  // [lat, lng]
  int epsg = 0;
  QString geometry_type;
};

// Reads the first layer back through OGR, so the checks rest on another reader and not on the
// exporter's own code.
ShapeRead read_shapefile(const QString& path) {
  // GDAL opens nothing until its drivers are registered, so this has to come before Open.
  proj::ensure_gdal();
  ShapeRead out;
  std::unique_ptr<GDALDataset> ds(
      GDALDataset::Open(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!ds) return out;
  OGRLayer* layer = ds->GetLayer(0);
  out.geometry_type = OGRGeometryTypeToName(layer->GetGeomType());
  // A copy, because AutoIdentifyEPSG changes the object it is called on and the original belongs
  // to the layer.
  OGRSpatialReference srs(*layer->GetSpatialRef());
  // The .prj text of a Shapefile carries no EPSG code of its own. The code is found by matching
  // the definition; without a match epsg stays 0.
  srs.AutoIdentifyEPSG();
  if (const char* code = srs.GetAuthorityCode(nullptr)) out.epsg = atoi(code);
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  for (int i = 0; i < defn->GetFieldCount(); ++i)
    out.fields << QString("%1:%2").arg(defn->GetFieldDefn(i)->GetNameRef()).arg(defn->GetFieldDefn(i)->GetWidth());
  // GetNextFeature passes ownership to the caller. The pointer declared in the condition frees
  // each feature at the end of its pass, and null ends the loop.
  while (std::unique_ptr<OGRFeature> f{layer->GetNextFeature()}) {
    ++out.records;
    QStringList v;
    for (int i = 0; i < defn->GetFieldCount(); ++i) v << QString::fromUtf8(f->GetFieldAsString(i));
    out.values << v;
    // Only the outer ring is read; holes would go unnoticed here.
    const OGRLinearRing* ring = f->GetGeometryRef()->toPolygon()->getExteriorRing();
    PolygonRing r;
    // OGR's x is the longitude. Taking Y first gives [lat, lng], the order the rings were handed
    // to the exporter in.
    for (int i = 0; i < ring->getNumPoints(); ++i) r.push_back({ring->getY(i), ring->getX(i)});
    out.rings << r;
  }
  return out;
}

// Calls the two writers directly, with no dialog and no district request in between.
TEST(BoundaryWriters, GeoJsonTextIsExactAndShapefileReadsBack) {
  EXPECT_EQ(boundary_geojson_text({{{2, 1.5}, {4, 3}, {-0.1, 1e-05}}, {{20, 10}}}, {"\"引号\" <b>", "", "0,0", ""}),
            kGoldenMulti);

  QTemporaryDir dir;
  // Open rings are closed; each ring is a record with the same attributes.
  const PolygonList rings = {{{39, 116}, {39, 117}, {40, 117}},
                             {{30, 118}, {30, 119}, {31, 119}, {30, 118}},
                             {{20, 110}, {20, 111}, {21, 111}}};
  const BoundaryAttributes attrs{"新城区（测试）", "156150102", "111.66,40.8", "district"};
  _export_shp(rings, attrs, dir.filePath("边界"));  // ".shp" is added
  const ShapeRead shp = read_shapefile(dir.filePath("边界.shp"));
  EXPECT_EQ(shp.records, 3);
  EXPECT_EQ(shp.geometry_type, "Polygon");
  EXPECT_EQ(shp.fields, QStringList({"name:100", "adcode:20", "center:50", "level:20"}));
  for (const QStringList& v : shp.values)
    EXPECT_EQ(v, QStringList({"新城区（测试）", "156150102", "111.66,40.8", "district"}));
  EXPECT_EQ(shp.epsg, 4326);
  ASSERT_EQ(shp.rings.size(), 3);
  // Only the end points are compared. Shapefile outer rings run clockwise, so the driver may
  // reverse the points, which leaves the first and last of a closed ring where they were. Equal
  // fronts also show that latitude and longitude were not swapped.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shp.rings[i].front(), shp.rings[i].back());
    EXPECT_EQ(shp.rings[i].front(), rings[size_t(i)].front());
  }
  EXPECT_EQ(shp.rings[1].size(), 4u);  // a closed ring is not closed again
  // The .cpg file tells other readers how the .dbf text is encoded; without it the Chinese
  // attributes depend on the reader's guess.
  QFile cpg(dir.filePath("边界.cpg"));
  ASSERT_TRUE(cpg.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(cpg.readAll()).trimmed(), "UTF-8");

  // Writing again over the same name replaces the files.
  _export_shp({rings[0]}, attrs, dir.filePath("边界.shp"));
  // One ring was passed this time, so 3 records would mean that the old file survived.
  EXPECT_EQ(read_shapefile(dir.filePath("边界.shp")).records, 1);
  // Hidden folders are listed too: no working folder may stay behind next to the exported files.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// Runs DistrictHandler::export_boundary from the request to the last box. Answers are queued by
// keyword, the prompter stands in for the dialogs and records them, and host records statuses and
// drawings.
class BoundaryExport : public velmar::test::RegionsTest {
 protected:
  void SetUp() override {
    RegionsTest::SetUp();
    qputenv("HOME", QFile::encodeName(scratch("home")));
    QDir().mkpath(scratch("home"));
    // The last callback converts rings to the map's datum. The export has it at hand, yet the
    // files are expected to hold the unconverted WGS84 numbers.
    handler.set_ui_components(
        &tree, &search, &bridge, &area, [this](const QString& t) { host.update_status(t); },
        [this](const PolygonList& p) { return host.convert_wgs84_polygons_to_current(p); });
    answer_district("156110105",
                    district_answer(district("156110105", "朝阳区", 6,
                                             "MULTIPOLYGON(((116 39,117.5 39,117 40.25,116 39)))", 116.44, 39.92)));
    // The same name elsewhere: only a look-up by name would find this one.
    answer_district("朝阳区", district_answer(district("156220104", "朝阳区", 6, velmar::test::kTwoSquares)));
  }
  // The spy is attached before the call, so a signal emitted during export_boundary itself is
  // counted. Every path tested here, refusals and a cancelled dialog included, must end with
  // district_request_done, or the wait fails.
  void export_as(const DistrictInfo& info, const QString& format) {
    QSignalSpy done(&handler, &DistrictHandler::district_request_done);
    handler.export_boundary(info, format);
    ASSERT_TRUE(wait_signals(done));
  }

  // Members are built before SetUp() runs, so the guard sees HOME before the test replaces it.
  EnvGuard home_{"HOME"};
  DistrictTreeWidget tree;
  QLineEdit search;
  AreaHandlers area{&bridge, &host};
  // Declared after the widgets and the area handlers it is given pointers to, so it is destroyed
  // before them.
  DistrictHandler handler{&host};
  // The node says "county" while the exported level is "district", so that attribute is not copied
  // from the node.
  const DistrictInfo chaoyang{"county", "朝阳区", "156110105", "", "北京市"};
};

TEST_F(BoundaryExport, TheNodesOwnDistrictIsWrittenInWgs84ByteForByte) {
  host.gcj_map = true;  // the map's datum does not reach the file
  const QString path = scratch("out/朝阳区.geojson");
  QDir().mkpath(scratch("out"));
  // The answer is queued before the export starts, because the save dialog comes up while
  // export_as() is waiting.
  prompter.answer_file(path);
  export_as(chaoyang, "geojson");
  // Exactly one request, by code. A request by name would have brought the two squares of
  // 156220104 and a different file.
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"156110105"}));
  EXPECT_EQ(read_file(path), QByteArray(kGoldenPolygon));
  const auto saves = prompter.of_kind("save_file");
  ASSERT_EQ(saves.size(), 1);
  EXPECT_EQ(saves[0].title, "保存边界文件");
  // The first export has no last folder, and Downloads/map_tiles does not exist under the scratch
  // home, so the home folder itself is offered.
  EXPECT_EQ(saves[0].dir, scratch("home/朝阳区.geojson"));
  EXPECT_EQ(saves[0].text, "GeoJSON 文件 (*.geojson)");
  EXPECT_EQ(prompter.message_titles(), QStringList("导出成功"));
  EXPECT_EQ(prompter.message_texts(), QStringList("边界数据已导出到:\n" + path));
  EXPECT_EQ(host.statuses, QStringList("已导出 朝阳区 边界 (geojson)"));
  // Exporting must not draw the boundary on the map as a side effect.
  EXPECT_TRUE(host.drawn.isEmpty());

  // ".json" writes the same text; the next default folder is the last one.
  prompter.answer_file(scratch("out/b.json"));
  export_as(chaoyang, "json");
  EXPECT_EQ(read_file(scratch("out/b.json")), QByteArray(kGoldenPolygon));
  EXPECT_EQ(prompter.of_kind("save_file")[1].dir, scratch("out/朝阳区.json"));
  EXPECT_EQ(prompter.of_kind("save_file")[1].text, "GeoJSON 文件 (*.json)");
}

TEST_F(BoundaryExport, ShapefileOfTheNode) {
  // Takes the place of the one-polygon answer queued in SetUp().
  answer_district("156110105", district_answer(district("156110105", "朝阳区", 6, velmar::test::kTwoSquares)));
  prompter.answer_file(scratch("朝阳区.shp"));
  export_as(chaoyang, "shp");
  const ShapeRead shp = read_shapefile(scratch("朝阳区.shp"));
  EXPECT_EQ(shp.records, 2);
  EXPECT_EQ(shp.epsg, 4326);
  // value(0) gives an empty list when no record was read, so the comparison fails instead of
  // indexing out of range.
  EXPECT_EQ(shp.values.value(0), QStringList({"朝阳区", "156110105", "116.4,39.9", "district"}));
  EXPECT_EQ(prompter.of_kind("save_file")[0].text, "Shapefile (*.shp)");
  EXPECT_EQ(host.statuses, QStringList("已导出 朝阳区 边界 (shp)"));
}

// The success box names the file that was written, however the name was typed.
TEST_F(BoundaryExport, TheSuccessBoxNamesTheFileWritten) {
  // Both paths are relative to the scratch folder. Each case has a folder of its own, so a file
  // left by one case cannot satisfy another.
  struct Case {
    const char* format;
    const char* typed;
    const char* written;
  };
  const Case cases[] = {
      {"shp", "a/朝阳区", "a/朝阳区.shp"},      // ".shp" added
      {"shp", "b/朝阳区.shp", "b/朝阳区.shp"},  // as typed
      {"shp", "c/朝阳区.SHP", "c/朝阳区.shp"},  // the driver's lower-case extension
      {"shp", "d/边界.v2", "d/边界.v2.shp"},    // a dot in the name is no extension
      {"geojson", "e/朝阳区", "e/朝阳区"},      // GeoJSON is written as typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    QDir().mkpath(QFileInfo(scratch(c.typed)).absolutePath());
    // Dropping the earlier boxes lets the exact list comparisons below cover this case alone.
    prompter.records.clear();
    prompter.answer_file(scratch(c.typed));
    export_as(chaoyang, c.format);
    EXPECT_TRUE(QFileInfo(scratch(c.written)).isFile());
    EXPECT_EQ(prompter.message_titles(), QStringList("导出成功"));
    EXPECT_EQ(prompter.message_texts().join('|').toStdString(),
              ("边界数据已导出到:\n" + scratch(c.written)).toStdString());
  }
  EXPECT_EQ(read_shapefile(scratch("a/朝阳区.shp")).records, 1);
  // isFile() would accept either spelling on a file system that ignores case. Listing the folder
  // settles it: filter() is case-sensitive, so only a real ".SHP" name would match.
  EXPECT_EQ(QDir(scratch("c")).entryList(QDir::Files).filter(".SHP").size(), 0);
}

TEST_F(BoundaryExport, FailuresGiveTheirBoxes) {
  answer_district("1", FakeAnswer(500));
  answer_district("2", district_answer(json::array()));
  answer_district("3", district_answer(district("3", "无界", 6, "")));
  struct Case {
    DistrictInfo info;
    QString format;
    QString file;  // answer of the save dialog; empty: cancel
    QString title, text;
  };
  // The rows follow the order of the checks. The first two share code "1", whose request fails
  // with 500, yet the empty name gets its own text, so the node is judged first. The unknown
  // format is refused only after a file name has been chosen.
  const std::vector<Case> cases = {
      {{"county", "", "1"}, "json", "", "导出失败", "区划信息无效"},
      {{"county", "甲", "1"}, "json", "", "导出失败", "未找到 甲 的边界数据"},
      {{"county", "乙", "2"}, "json", "", "导出失败", "无法解析 乙 的边界数据"},
      {{"county", "丙", "3"}, "json", "", "导出失败", "丙 没有边界数据"},
      {chaoyang, "kml", scratch("x.kml"), "导出失败", "不支持的格式: kml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    prompter.records.clear();
    if (!c.file.isEmpty()) prompter.answer_file(c.file);
    export_as(c.info, c.format);
    EXPECT_EQ(prompter.message_titles(), QStringList(c.title));
    EXPECT_EQ(prompter.message_texts(), QStringList(c.text));
  }
  EXPECT_EQ(prompter.of_kind("save_file").size(), 1);  // only the last case got as far
  EXPECT_FALSE(QFile::exists(scratch("x.kml")));

  // Cancelling the save dialog shows nothing more and writes nothing.
  prompter.records.clear();
  // No answer is queued, which the prompter treats as a cancelled dialog.
  export_as(chaoyang, "geojson");
  EXPECT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].kind, "save_file");

  // A file that cannot be written: a critical box, no success, and the folder is remembered.
  prompter.records.clear();
  prompter.answer_file(scratch("missing/dir/a.geojson"));
  export_as(chaoyang, "geojson");
  // Stops here on a mismatch, since the lines below index into the recorded boxes.
  ASSERT_EQ(prompter.message_titles(), QStringList("导出失败"));
  EXPECT_EQ(prompter.records.last().icon, PromptIcon::Critical);
  EXPECT_TRUE(prompter.message_texts()[0].startsWith("写入文件出错: ")) << prompter.message_texts()[0].toStdString();
  // The folder is remembered although it does not exist. default_export_dir() passes over such a
  // folder, as the "gone" case below shows.
  EXPECT_EQ(handler.last_export_dir(), scratch("missing/dir"));
  // Nothing was cleared from host during this test, so this covers every failure above and the
  // cancelled export.
  EXPECT_TRUE(host.statuses.isEmpty());
}

// Folders are created one at a time, so each step makes one more candidate valid. A candidate
// counts only if it exists: "gone" is never created and gives way to Downloads/map_tiles, while
// "last" wins over it once it is there.
TEST(BoundaryWriters, DefaultFolderFallsBackToMapTilesThenHome) {
  QTemporaryDir dir;
  EnvGuard home("HOME");
  qputenv("HOME", QFile::encodeName(dir.path()));
  EXPECT_EQ(default_export_dir(std::nullopt), dir.path());
  QDir().mkpath(dir.filePath("Downloads/map_tiles"));
  EXPECT_EQ(default_export_dir(dir.filePath("gone")), dir.filePath("Downloads/map_tiles"));
  QDir().mkpath(dir.filePath("last"));
  EXPECT_EQ(default_export_dir(dir.filePath("last")), dir.filePath("last"));
}

}  // namespace
