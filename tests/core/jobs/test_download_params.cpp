// The typed download parameters: the record the dialog emits, keys in order; saved job-list
// records of today's form read and written back unchanged; what a record must hold.
#include <QDir>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "core/jobs/download_params.h"
#include "core/jobs/download_task.h"
#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "utils/json_text.h"

using namespace velmar;

namespace {

// Writes through dump_json with non-ASCII characters left unescaped, so that the Chinese text can
// be compared directly with the literals in these tests.
std::string utf8_text(const ordered_json& v) {
  JsonStyle style;
  style.ascii_only = false;
  return dump_json(v, style);
}

// A params column as the job list holds it for a job the settings dialog created: a combined
// download with one layer-order code missing, a whole-degree longitude, a drawn polygon.
const std::string kStoredParams =
    R"x({"task_name": "北京影像(1)", "map_sources": [{"name": "天地图影像", "url_template": )x"
    R"x("https://t0.tianditu.gov.cn/img_w/wmts?tk={tk}&x={x}&y={y}&l={z}", "crs": "WGS84", "turn": "03"}, )x"
    R"x({"name": "天地图标注", "url_template": "https://t0.tianditu.gov.cn/cia_w/wmts?x={x}&y={y}&l={z}", )x"
    R"x("crs": "WGS84"}], "save_path": "/home/u/Downloads/map_tiles", "image_format": "png", "min_zoom": 8, )x"
    R"x("max_zoom": 16, "threads": 8, "min_lat": 39.8, "max_lat": 40.05, "min_lon": 116, "max_lon": 116.6, )x"
    R"x("export_format": "MBTiles_离线包", "polygons": [[[39.8, 116.0], [40.05, 116.6], [39.9, 116.3]]], )x"
    R"x("enable_crop": true})x";

}  // namespace

// Comparing the written text, not parsed values, checks key order, spacing and number form at
// once.
TEST(DownloadParams, DialogRecordKeysInOrder) {
  DownloadParams p;
  p.task_name = QStringLiteral("任务");
  p.map_sources.push_back({QStringLiteral("影像"), QStringLiteral("http://h/{z}/{x}/{y}"), QStringLiteral("GCJ02"),
                           QStringLiteral("05"), std::nullopt});
  p.save_path = QStringLiteral("/tmp/t");
  p.image_format = QStringLiteral("jpg");
  p.min_zoom = 3;
  p.max_zoom = 9;
  p.threads = 4;
  p.min_lat = 39.9;
  // A whole value set from a double is written as 40.0; only a number read as an integer, such as
  // the 116 in the stored record, is written without the fraction.
  p.max_lat = 40.0;
  p.min_lon = 116.25;
  p.max_lon = 116.5;
  p.export_format = QStringLiteral("XYZ_标准瓦片");
  p.enable_crop = false;
  const std::string expected =
      R"x({"task_name": "任务", "map_sources": [{"name": "影像", "url_template": "http://h/{z}/{x}/{y}", )x"
      R"x("crs": "GCJ02", "turn": "05"}], "save_path": "/tmp/t", "image_format": "jpg", "min_zoom": 3, )x"
      R"x("max_zoom": 9, "threads": 4, "min_lat": 39.9, "max_lat": 40.0, "min_lon": 116.25, )x"
      R"x("max_lon": 116.5, "export_format": "XYZ_标准瓦片", "polygons": null, "enable_crop": false})x";
  // The unset polygons still appear, as null, while the unset timeout and map_name are left out.
  EXPECT_EQ(utf8_text(p.to_json()), expected);
  // Set only by direct callers: after the dialog's keys.
  p.timeout = 30;
  p.map_name = QStringLiteral("影像");
  p.map_sources.front().is_tianditu = true;
  const ordered_json j = p.to_json();
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this collects the keys as to_json added them.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"task_name", "map_sources", "save_path", "image_format", "min_zoom",
                                            "max_zoom", "threads", "min_lat", "max_lat", "min_lon", "max_lon",
                                            "export_format", "polygons", "enable_crop", "timeout", "map_name"}));
  EXPECT_EQ(j["timeout"], 30);
  const std::string entry =
      R"x({"name": "影像", "url_template": "http://h/{z}/{x}/{y}", "crs": "GCJ02", "turn": "05", "is_tianditu": true})x";
  EXPECT_EQ(utf8_text(j["map_sources"][0]), entry);
}  // namespace

TEST(DownloadParams, StoredRecordReadsAndWritesBackUnchanged) {
  const ordered_json stored = ordered_json::parse(kStoredParams);
  QString error;
  const auto p = DownloadParams::from_json(stored, &error);
  ASSERT_TRUE(p) << error.toStdString();
  // Reading and writing must reproduce the text exactly, which covers the integer 116 for min_lon
  // beside 116.0 in the polygon.
  EXPECT_EQ(utf8_text(p->to_json()), kStoredParams);
  EXPECT_EQ(p->task_name, QStringLiteral("北京影像(1)"));
  ASSERT_EQ(p->map_sources.size(), 2u);
  EXPECT_EQ(p->map_sources[0].turn, QStringLiteral("03"));
  // The second source has no "turn"; the field stays empty and, by the text comparison above, is
  // not written back.
  EXPECT_FALSE(p->map_sources[1].turn);
  EXPECT_EQ(p->min_zoom, 8);
  EXPECT_EQ(double(p->min_lon), 116.0);
  EXPECT_TRUE(p->min_lon.written_whole());
  EXPECT_EQ(p->min_lon.text(), QStringLiteral("116"));
  EXPECT_EQ(p->max_lat.text(), QStringLiteral("40.05"));
  ASSERT_TRUE(p->has_polygons());
  EXPECT_EQ(p->polygons->front().size(), 3u);
  EXPECT_TRUE(p->enable_crop);
  // The stored record has no timeout, so the default of 10 seconds applies without a key being
  // added to the record.
  EXPECT_EQ(p->timeout_s(), 10.0);

  // Keys this program does not know stay with the record.
  ordered_json more = stored;
  more["source_app"] = "旧版";
  more["map_sources"][1]["logo"] = "a.png";
  // As text is compared, both added keys must also keep their places, at the end of the record and
  // of the second source.
  EXPECT_EQ(utf8_text(DownloadParams::from_json(more)->to_json()), utf8_text(more));
}

// Runs in three steps: one manager creates the table and is closed, a row is inserted directly
// through SQLite, and a second manager then loads it as a saved job.
TEST(DownloadParams, StoredJobListRecordLoadsThroughTheManager) {
  QTemporaryDir dir;
  const QString db = dir.filePath("tasks.db");
  { TaskManager create(db); }  // makes the table
  std::string params = kStoredParams;
  const std::string save = dir.filePath("save").toStdString();
  // Points the record's save path into the temporary folder in place of the fixed path in the
  // literal.
  params.replace(params.find("/home/u/Downloads/map_tiles"), std::string("/home/u/Downloads/map_tiles").size(), save);
  {
    SQLite::Database d(db.toStdString(), SQLite::OPEN_READWRITE);
    // The statement names no columns, so its nine values must match the number and order of the
    // table's columns; changing the table means changing this line.
    SQLite::Statement q(d,
                        "INSERT INTO tasks VALUES ('id-1', '北京影像(1)', 'download', 'completed', "
                        "'2024-05-01T10:00:00', '2024-05-01T11:00:00.250000', ?, ?, NULL)");
    q.bind(1, params);
    q.bind(2, R"x({"download_progress": 100, "download_current": 5, "download_total": 5, "download_completed": 5})x");
    q.exec();
  }
  TaskManager mgr(db);
  // The cast yields null unless the manager rebuilt the row as a DownloadTask.
  auto* t = qobject_cast<DownloadTask*>(mgr.get_task("id-1"));
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->download_params());
  EXPECT_EQ(t->download_params()->save_path.toStdString(), save);
  // Loading must not rewrite the params: the text handed back equals the text inserted.
  EXPECT_EQ(t->to_dict().params.toStdString(), params);
  EXPECT_EQ(t->status(), TaskStatus::COMPLETED);
}

TEST(DownloadParams, RequiredKeysAndDefaults) {
  const ordered_json full = ordered_json::parse(kStoredParams);
  for (const char* key : {"min_zoom", "max_zoom", "min_lat", "max_lat", "min_lon", "max_lon"}) {
    SCOPED_TRACE(key);
    // Two faults are tried for each of the six keys, twelve records in all: null stands for an
    // absent key, and "12" is a number given as text.
    for (const ordered_json& bad : {ordered_json(), ordered_json("12")}) {
      ordered_json r = full;
      // The null case erases the key instead of storing a null under it.
      if (bad.is_null())
        r.erase(key);
      else
        r[key] = bad;
      QString error;
      EXPECT_FALSE(DownloadParams::from_json(r, &error));
      // An absent key and one of the wrong type give the same message, ending in the key's name.
      EXPECT_EQ(error, QStringLiteral("缺少参数 ") + key);
    }
  }
  // An array is refused as a record, and the error argument may be omitted.
  EXPECT_FALSE(DownloadParams::from_json(ordered_json::array()));

  // Holds the six required keys but no name, sources, format or threads, so those take defaults.
  // It also tries looser forms: 1.0 is accepted as zoom 1, and the text "True" as true.
  const auto p = DownloadParams::from_json(
      ordered_json::parse(R"x({"min_zoom": 1.0, "max_zoom": 2, "min_lat": 0, "max_lat": 1.5, "min_lon": 0,
                              "max_lon": 1, "polygons": null, "enable_crop": "True", "timeout": 0.5})x"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->task_name, QStringLiteral("未命名任务"));
  EXPECT_EQ(p->image_format, QStringLiteral("png"));
  EXPECT_EQ(p->threads, DownloadParams::DEFAULT_THREADS);
  EXPECT_EQ(p->min_zoom, 1);
  EXPECT_TRUE(p->map_sources.empty());
  // A null polygons value is read as no polygons at all, not as an empty list.
  EXPECT_FALSE(p->polygons);
  EXPECT_TRUE(p->enable_crop);
  // A given timeout replaces the default of 10 seconds, and fractions are kept.
  EXPECT_EQ(p->timeout_s(), 0.5);
  EXPECT_TRUE(p->to_json()["polygons"].is_null());  // always present
}
