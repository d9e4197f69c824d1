// The download settings' arithmetic and parameter building, by tables: the zoom range the
// sources share and the first spin values, the estimate text, and the parameters of a form.
#include <gtest/gtest.h>

#include "download_fixture.h"
#include "ui/download/download_form.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

struct Range {
  int min_zoom, max_zoom;
};

// One row of the zoom table: the sources' own limits and the expected results. Googletest finds
// PrintTo by argument-dependent lookup, so a failing row prints its name and not the bytes of the
// struct.
struct ZoomCase {
  friend void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.what; }
  const char* what;
  std::vector<Range> sources;
  int lower, upper;  // shared range
  bool compatible;
  int first_min, first_max;  // initial spin values
};

class ZoomRanges : public velmar::test::DownloadTest, public ::testing::WithParamInterface<ZoomCase> {};

// Each source is registered before its entry is fetched, and the generated names 源0, 源1 keep the
// sources of a row apart. The first values are worked out from the range just computed, so a wrong
// range can also fail the last check.
TEST_P(ZoomRanges, SharedRangeAndFirstValues) {
  const ZoomCase& c = GetParam();
  std::vector<MapSourceEntry> entries;
  for (size_t i = 0; i < c.sources.size(); ++i) {
    const QString name = QStringLiteral("源%1").arg(i);
    add_source(name, c.sources[i].min_zoom, c.sources[i].max_zoom);
    entries.push_back(entry(name));
  }
  const ZoomRange r = shared_zoom_range(*catalog, entries);
  EXPECT_EQ(r.min_zoom, c.lower);
  EXPECT_EQ(r.max_zoom, c.upper);
  EXPECT_EQ(r.compatible, c.compatible);
  EXPECT_EQ(initial_zoom_values(r), std::make_pair(c.first_min, c.first_max));
}

// The shared range runs from the highest minimum to the lowest maximum: {3, 18} and {1, 19} give 3
// to 18. For {3, 10} and {14, 18} that would be 14 to 10, so 0 to 22 is expected with compatible
// false; no sources give the same range but count as compatible. The first values are 8 and 16,
// and one outside the range becomes the end on its own side: 17 to 18 gives 17 and 18, where
// clamping would give 17 twice.
INSTANTIATE_TEST_SUITE_P(Table, ZoomRanges,
                         ::testing::Values(ZoomCase{"no sources", {}, 0, 22, true, 8, 16},
                                           ZoomCase{"two sources", {{3, 18}, {1, 19}}, 3, 18, true, 8, 16},
                                           ZoomCase{"one source", {{3, 14}}, 3, 14, true, 8, 14},
                                           ZoomCase{"disjoint", {{3, 10}, {14, 18}}, 0, 22, false, 8, 16},
                                           ZoomCase{"deep only", {{17, 18}}, 17, 18, true, 17, 18},
                                           ZoomCase{"shallow only", {{0, 5}}, 0, 5, true, 0, 5}),
                         [](const auto& info) {
                           // Googletest takes only ASCII letters, digits and underscores in a
                           // parameter's test name, and the names must differ, so "two sources"
                           // becomes two_sources.
                           std::string s = info.param.what;
                           for (char& ch : s)
                             if (ch == ' ') ch = '_';
                           return s;
                         });

struct EstimateCase {
  qint64 tiles;
  int sources;
  const char* text;
};

// The rows fit 55.5 KB for each tile and source, with 1024 between units: 18 tiles are 999 KB,
// while 19 are 1054.5 KB and so 1.03 MB. Sources multiply only the size: 20,000 tiles from two
// sources are 2,220,000 KB, or 2.12 GB, yet the count shown stays 20,000.
TEST(FormatEstimate, Table) {
  const EstimateCase cases[] = {
      {1, 1, "1 张  (约 56 KB)"},   // 55.5 -> 56 (half to even)
      {3, 1, "3 张  (约 166 KB)"},  // 166.5 -> 166 (half to even)
      {5, 1, "5 张  (约 278 KB)"},  // 277.5 -> 278
      {18, 1, "18 张  (约 999 KB)"},
      {19, 1, "19 张  (约 1.03 MB)"},
      {20000, 2, "20,000 张  (约 2.12 GB)"},
      {12345, 1, "12,345 张  (约 669.09 MB)"},
      {0, 1, "0 张  (约 0 KB)"},
      {3000000000LL, 1, "3,000,000,000 张  (约 155.07 TB)"},  // past 2^31
  };
  for (const EstimateCase& c : cases)
    EXPECT_EQ(format_estimate(c.tiles, c.sources), QString::fromUtf8(c.text)) << c.tiles;
}

// The triangle touches all four sides of the box, so both variants have the same bounds and differ
// only in whether polygons are set. Points are latitude first.
AreaInfo box_area(bool with_polygons) {
  AreaInfo a;
  a.min_lat = 39.5;
  a.max_lat = 40.5;
  a.min_lon = 116.0;
  a.max_lon = 117.0;
  if (with_polygons) a.polygons = PolygonList{{{39.5, 116.0}, {39.5, 117.0}, {40.5, 116.5}}};
  return a;
}

// The padding around name and path and the upper-case image format give build_download_params
// something to trim and to lower-case; the export format must pass unchanged.
DownloadForm filled_form() {
  DownloadForm f;
  f.task_name = QStringLiteral("  北京  ");
  f.save_path = QStringLiteral(" /tmp/tiles ");
  f.export_format = QStringLiteral("MBTiles_离线包");
  f.image_format = QStringLiteral("JPG");
  f.min_zoom = 9;
  f.max_zoom = 12;
  f.threads = 4;
  f.enable_crop = true;
  return f;
}

// Entries made by hand, so these tests need no catalog. Only the first has a turn value, which the
// JSON check reads; the flag set on each one must not turn up there.
std::vector<MapSourceEntry> sources(int n) {
  std::vector<MapSourceEntry> out;
  for (int i = 0; i < n; ++i) {
    MapSourceEntry e;
    e.name = QStringLiteral("图层%1").arg(i);
    e.url_template = QStringLiteral("http://127.0.0.1:9/%1/{z}/{x}/{y}.png").arg(i);
    e.crs = QStringLiteral("WGS84");
    if (i == 0) e.turn = QStringLiteral("01");
    e.is_tianditu = true;
    out.push_back(e);
  }
  return out;
}

TEST(BuildParams, KeysInOrderWithTheFormsValues) {
  const auto p = build_download_params(filled_form(), box_area(true), sources(1));
  ASSERT_TRUE(p);
  // ordered_json keeps keys in insertion order, where a plain json object would sort them by name,
  // so the key list below can pin the order.
  const ordered_json j = p->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"task_name", "map_sources", "save_path", "image_format", "min_zoom",
                                            "max_zoom", "threads", "min_lat", "max_lat", "min_lon", "max_lon",
                                            "export_format", "polygons", "enable_crop"}));
  EXPECT_EQ(j["task_name"], "北京");
  EXPECT_EQ(j["save_path"], "/tmp/tiles");
  EXPECT_EQ(j["image_format"], "jpg");
  EXPECT_EQ(j["export_format"], "MBTiles_离线包");
  EXPECT_EQ(j["min_zoom"], 9);
  EXPECT_EQ(j["max_zoom"], 12);
  EXPECT_EQ(j["threads"], 4);
  EXPECT_EQ(j["min_lon"].get<double>(), 116.0);
  EXPECT_EQ(j["polygons"].size(), 1u);
  EXPECT_EQ(j["enable_crop"], true);
  // The state-map flag stays with the launcher.
  EXPECT_EQ(j["map_sources"][0].dump(),
            R"({"name":"图层0","url_template":"http://127.0.0.1:9/0/{z}/{x}/{y}.png","crs":"WGS84","turn":"01"})");
}

struct BuildCase {
  const char* what;
  bool crop;
  bool area_polygons;
  int source_count;
  const char* image;   // combo text
  bool polygons_set;   // expected
  const char* format;  // expected
};

// Polygons are carried only when cropping is on and the area has them; a rectangle keeps
// enable_crop true without any. Two sources turn the chosen JPEG into png, while a single source
// keeps its choice in lower case.
TEST(BuildParams, CroppingPolygonsAndFormats) {
  const BuildCase cases[] = {
      {"crop off drops the polygons", false, true, 1, "PNG", false, "png"},
      {"rectangle with crop", true, false, 1, "PNG", false, "png"},
      {"polygon with crop", true, true, 1, "BMP", true, "bmp"},
      {"two sources give png", true, true, 2, "JPEG", true, "png"},
  };
  for (const BuildCase& c : cases) {
    DownloadForm f = filled_form();
    f.enable_crop = c.crop;
    f.image_format = QString::fromLatin1(c.image);
    const auto p = build_download_params(f, box_area(c.area_polygons), sources(c.source_count));
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->polygons.has_value(), c.polygons_set) << c.what;
    EXPECT_EQ(p->to_json()["polygons"].is_null(), !c.polygons_set) << c.what;
    EXPECT_EQ(p->enable_crop, c.crop) << c.what;
    EXPECT_EQ(p->image_format, QString::fromLatin1(c.format)) << c.what;
    EXPECT_EQ(int(p->map_sources.size()), c.source_count) << c.what;
  }
}

// Each row spoils just one input of a form that would otherwise be accepted, so the text can be
// tied to it. A name or path made of spaces counts as empty.
TEST(BuildParams, Refusals) {
  struct Refusal {
    const char* name;
    const char* path;
    bool area;
    const char* text;
  };
  const Refusal cases[] = {
      {"   ", "/tmp/x", true, "请输入任务名称"},
      {"", "/tmp/x", true, "请输入任务名称"},
      {"任务", "  ", true, "请选择保存路径"},
      {"任务", "/tmp/x", false, "没有可用的范围信息"},
  };
  for (const Refusal& c : cases) {
    DownloadForm f = filled_form();
    f.task_name = QString::fromUtf8(c.name);
    f.save_path = QString::fromUtf8(c.path);
    // Declared inside the loop, so a text left from the row before cannot satisfy this one.
    QString refusal;
    const auto p =
        build_download_params(f, c.area ? std::optional<AreaInfo>(box_area(true)) : std::nullopt, sources(1), &refusal);
    EXPECT_FALSE(p);
    EXPECT_EQ(refusal, QString::fromUtf8(c.text));
  }
}

TEST(MapTypeText, OneAndSeveral) {
  EXPECT_EQ(map_type_text({"A"}), "A");
  EXPECT_EQ(map_type_text({"A", "B"}), "A + B (组合下载)");
  EXPECT_EQ(map_type_text({}), "");
}

}  // namespace
