// The main window's decisions as tables: what the 2-D view shows on a connectivity report, the
// window-level reaction to reports, the globe's layers file and its migration, the sources of a
// download on the globe, and where each map command goes in 2-D and 3-D.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/catalog/tile_service_manager.h"
#include "support/env_guard.h"
#include "support/ui/recording_script_sink.h"
#include "ui/map/map_bridge.h"
#include "ui/shell/connectivity_reaction.h"
#include "ui/shell/globe_layers.h"
#include "ui/shell/map_commands.h"
#include "utils/network_status.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Checks the window's decision code with plain values, temporary files and recorded calls, without
// building a window. Several tests walk a table of inputs and expected results, and the text
// streamed into an expectation names the row that failed. The layers-file tests lay out files with
// write_all, run the loader, the saver or the migration, and compare raw bytes through read_all,
// which returns a marker text for a file it cannot open so that a missing file never looks empty.
// The routing tests pass callbacks that append to one list, so the order of the calls is checked
// too.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the parent folder first, because QFile does not create folders when it opens a file. A
// failed ASSERT_TRUE returns from this helper only, so the calling test still runs on to its own
// checks.
void write_all(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

// ---- what the 2-D view shows ----

TEST(DisplayModeTable, EachReportAgainstEachMode) {
  using A = DisplayStep::Action;
  // The first three fields are the inputs of display_step, the last two the answer expected from
  // it.
  struct Case {
    int status;
    DisplayMode before;
    bool map_page_shown;
    A action;
    DisplayMode after;
  };
  // The first two rows differ only in whether the map page is already on screen, which decides
  // between keeping and loading it. A report that repeats the current mode asks for nothing, and
  // the status 7, which is none of the named ones, leaves mode and page alone.
  const Case cases[] = {
      // A normal start: the loader already shows the map page, the first "online" keeps it.
      {NETWORK_STATUS_ONLINE, DisplayMode::Loading, true, A::KeepMap, DisplayMode::Map},
      {NETWORK_STATUS_ONLINE, DisplayMode::Loading, false, A::LoadMap, DisplayMode::Map},
      {NETWORK_STATUS_ONLINE, DisplayMode::Offline, false, A::LoadMap, DisplayMode::Map},
      {NETWORK_STATUS_ONLINE, DisplayMode::Map, true, A::Nothing, DisplayMode::Map},
      {NETWORK_STATUS_OFFLINE, DisplayMode::Map, true, A::LoadOffline, DisplayMode::Offline},
      {NETWORK_STATUS_OFFLINE, DisplayMode::Loading, true, A::LoadOffline, DisplayMode::Offline},
      {NETWORK_STATUS_OFFLINE, DisplayMode::Offline, false, A::Nothing, DisplayMode::Offline},
      {NETWORK_STATUS_UNKNOWN, DisplayMode::Map, true, A::LoadLoading, DisplayMode::Loading},
      {NETWORK_STATUS_UNKNOWN, DisplayMode::Loading, false, A::Nothing, DisplayMode::Loading},
      {7, DisplayMode::Map, true, A::Nothing, DisplayMode::Map},
  };
  for (const Case& c : cases) {
    // The mode goes in as an argument and the new one comes back in the step, so no row depends on
    // the row before it.
    const DisplayStep step = display_step(c.status, c.before, c.map_page_shown);
    EXPECT_EQ(step.action, c.action) << c.status << " " << display_mode_name(c.before).toStdString();
    EXPECT_EQ(step.after, c.after) << c.status << " " << display_mode_name(c.before).toStdString();
  }
  EXPECT_EQ(display_mode_name(DisplayMode::Offline), "offline");
}

// ---- the window-level reaction ----

TEST(ConnectivityReactionTable, SequencesOfReports) {
  // One incoming status and the three flags expected in the answer to it.
  struct Report {
    int status;
    bool changed, notice, restore;
  };
  struct Sequence {
    const char* what;
    int initial;
    std::vector<Report> reports;
  };
  // In "loss and return" the first 3 is a change with a notice, the second 3 is neither, and the 1
  // that follows schedules the restore. In the last row a 0 comes before the 1, and no restore is
  // due: an unknown state in between does not count as a loss.
  const Sequence sequences[] = {
      // A normal start is no return: nothing was lost, nothing reloads.
      {"start online", NETWORK_STATUS_UNKNOWN, {{1, true, false, false}, {1, false, false, false}}},
      {"loss and return",
       NETWORK_STATUS_ONLINE,
       {{3, true, true, false}, {3, false, false, false}, {1, true, false, true}}},
      {"start offline then online", NETWORK_STATUS_UNKNOWN, {{3, true, true, false}, {1, true, false, true}}},
      {"unknown after online", NETWORK_STATUS_ONLINE, {{0, true, false, false}, {1, true, false, false}}},
  };
  for (const Sequence& s : sequences) {
    // One object serves the whole sequence, because each answer depends on the status remembered
    // from the report before.
    ConnectivityReaction reaction(s.initial);
    int i = 0;
    for (const Report& r : s.reports) {
      const auto step = reaction.on_report(r.status);
      EXPECT_EQ(step.changed, r.changed) << s.what << " #" << i;
      EXPECT_EQ(step.offline_notice, r.notice) << s.what << " #" << i;
      EXPECT_EQ(step.schedule_restore, r.restore) << s.what << " #" << i;
      // The remembered status has to follow each report, including those that change nothing.
      EXPECT_EQ(reaction.last(), r.status) << s.what << " #" << i;
      ++i;
    }
  }
}

// ---- the globe's layers file ----

TEST(GlobeLayersFile, ReadTable) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config/3d_layers.json");
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    QStringList expected;
  };
  // Valid JSON of the wrong kind, broken text and a missing file all give an empty list, so the
  // caller needs no separate error path for reading.
  const Case cases[] = {
      {"missing", nullptr, {}},
      {"array", "[\"影像底图\", \"影像标注\"]", {"影像底图", "影像标注"}},
      {"empty array", "[]", {}},
      {"object", "{}", {}},
      {"number", "42", {}},
      {"broken", "[\"a\", ", {}},
      {"non-text items left out", "[\"a\", 3, null, \"b\"]", {"a", "b"}},
  };
  for (const Case& c : cases) {
    // Clears what the previous row wrote, so that a row without content really has no file. The
    // first row even runs without the config folder, which write_all creates only for the second.
    QFile::remove(path);
    if (c.content) write_all(path, QByteArray(c.content));
    EXPECT_EQ(load_3d_layers(path), c.expected) << c.what;
  }
}

TEST(GlobeLayersFile, WrittenOnOneLineWithCommaBlankAndChineseAsIs) {
  QTemporaryDir dir;
  // Neither "deep" nor "config" exists yet, so the save has to create both levels.
  const QString path = dir.filePath("deep/config/3d_layers.json");
  QString error;
  ASSERT_TRUE(save_3d_layers(path, {"影像底图", "影像标注"}, &error)) << error.toStdString();
  // Compares bytes and not the loaded list, because the blank after the comma and the unescaped
  // Chinese would both be lost in a comparison of parsed values.
  EXPECT_EQ(read_all(path), QString("[\"影像底图\", \"影像标注\"]").toUtf8());
  EXPECT_EQ(load_3d_layers(path), (QStringList{"影像底图", "影像标注"}));
  // An empty list is written as an empty array, not as an empty or deleted file.
  ASSERT_TRUE(save_3d_layers(path, {}, &error));
  EXPECT_EQ(read_all(path), QByteArray("[]"));
  // A folder that cannot be made is a failure with a reason, and the old file stays.
  write_all(dir.filePath("blocker"), "x");
  // "blocker" is an ordinary file, so no folder of that name can be made below the temporary
  // folder.
  EXPECT_FALSE(save_3d_layers(dir.filePath("blocker/config/3d_layers.json"), {"a"}, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(GlobeLayersFile, MigrationCopiesOnlyWhatIsMissingAndKeepsTheOldFiles) {
  QTemporaryDir dir;
  const QString base = dir.path();
  write_all(base + "/3d_layers.json", "[\"旧图层\"]");
  write_all(base + "/3d_camera.json", "{\"h\": 1}");
  const QDateTime old_time = QDateTime::currentDateTime().addDays(-3);
  {
    // The time is set after the content, since writing would move it to now again. ReadWrite is
    // needed here: WriteOnly alone would truncate the file. The block closes the file before the
    // migration reads it.
    QFile f(base + "/3d_layers.json");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(old_time, QFileDevice::FileModificationTime);
  }
  // The camera file already has a newer copy in config/: it is not overwritten.
  write_all(base + "/config/3d_camera.json", "{\"h\": 2}");
  migrate_old_config_files(base);
  EXPECT_EQ(read_all(base + "/config/3d_layers.json"), QString("[\"旧图层\"]").toUtf8());
  // The copy carries the old modification time. Whole seconds are compared because file systems
  // differ in how finely they store it.
  EXPECT_EQ(QFileInfo(base + "/config/3d_layers.json").lastModified().toSecsSinceEpoch(), old_time.toSecsSinceEpoch());
  EXPECT_EQ(read_all(base + "/config/3d_camera.json"), QByteArray("{\"h\": 2}"));
  EXPECT_TRUE(QFileInfo::exists(base + "/3d_layers.json"));
  EXPECT_EQ(load_3d_layers(base + "/config/3d_layers.json"), QStringList{"旧图层"});
}

// ---- sources of a download started on the globe ----

TEST(GlobeEntries, BuiltFromTheCatalogueWithDefaultsAndSkips) {
  TileServiceManager catalog;
  ASSERT_TRUE(catalog.add_custom_map("本地瓦片", "http://127.0.0.1:9/{z}/{x}/{y}.png", "", "GCJ02", false, "03"));
  const QStringList all = catalog.get_all_maps().names();
  ASSERT_FALSE(all.isEmpty());
  QString state_map;
  // Takes the first Tianditu map the catalogue offers instead of a fixed name, so the test does
  // not depend on how the built-in maps are called.
  for (const QString& name : all)
    if (catalog.is_tianditu_map(name)) {
      state_map = name;
      break;
    }
  ASSERT_FALSE(state_map.isEmpty());

  // The middle name is not in the catalogue. It has to land in the skipped list while the other
  // two keep their order.
  const GlobeEntries built = build_globe_entries(catalog, {"本地瓦片", "已删除的图层", state_map});
  EXPECT_EQ(built.skipped, QStringList{"已删除的图层"});
  // Stops here on a wrong size, because the lines below index entries 0 and 1.
  ASSERT_EQ(built.entries.size(), 2);
  const MapSourceEntry& local = built.entries[0];
  EXPECT_EQ(local.name, "本地瓦片");
  EXPECT_EQ(local.url_template, "http://127.0.0.1:9/{z}/{x}/{y}.png");
  EXPECT_EQ(local.crs, "GCJ02");
  EXPECT_EQ(local.turn.value_or(""), "03");
  // The fallback is the opposite of the expected value, so an unset field fails the check instead
  // of passing as false.
  EXPECT_EQ(local.is_tianditu.value_or(true), false);
  const MapSourceEntry& tdt = built.entries[1];
  EXPECT_EQ(tdt.name, state_map);
  EXPECT_EQ(tdt.url_template, catalog.get_map_download_url_template(state_map));
  EXPECT_EQ(tdt.is_tianditu.value_or(false), true);
  EXPECT_FALSE(tdt.crs.isEmpty());

  EXPECT_TRUE(build_globe_entries(catalog, {"无", "也无"}).entries.isEmpty());
}

// ---- map commands in 2-D and 3-D ----

TEST(MapCommandRouting, GlobeGetsItsCallAndGuidanceFlatGoesThroughTheHandler) {
  // The flag text_before_call concerns the flat view only; on the globe the two calls are recorded
  // separately.
  struct Case {
    MapCommand command;
    const char* globe_script;
    const char* globe_text;
    const char* flat_text;  // "" for none
    bool text_before_call;
  };
  const Case cases[] = {
      {MapCommand::MeasureDistance, "startMeasure('distance');", "测距模式：单击加点，双击结束",
       "请在地图上单击绘制折线，双击结束测量", false},
      {MapCommand::MeasureArea, "startMeasure('area');", "测面积模式：单击加顶点，双击结束",
       "请在地图上单击绘制多边形，双击结束测量", false},
      {MapCommand::Rectangle, "startDraw('rectangle');", "请在地图上绘制矩形选择下载区域（三维）",
       "请在地图上绘制矩形选择下载区域", true},
      {MapCommand::Polygon, "startDraw('polygon');", "请在地图上绘制多边形选择下载区域（三维）",
       "请在地图上绘制多边形选择下载区域", true},
      {MapCommand::Ellipse, "startDraw('circle');", "请在地图上绘制椭圆选择下载区域（三维）",
       "请在地图上绘制椭圆选择下载区域", true},
      {MapCommand::ScreenRange, "getScreenExtentAndDownload();", "正在获取三维屏幕范围...", "", false},
  };
  for (const Case& c : cases) {
    velmar::test::RecordingScriptSink globe_sink;
    MapBridge globe;
    globe.set_script_sink(globe_sink.sink());
    QStringList events;
    MapCommandTargets targets;
    // The targets hold a plain pointer to the bridge, which is declared earlier and so outlives
    // them.
    targets.globe = &globe;
    targets.map_status = [&events](const QString& t) { events << "status:" + t; };
    targets.allowed_on_flat = [&events] {
      events << "guard";
      return true;
    };
    targets.run_flat = [&events](MapCommand) { events << "flat"; };

    targets.globe_shown = true;
    // True means the globe took the command. The event list then holds the status text alone,
    // which shows that neither the guard nor the flat handler ran.
    EXPECT_TRUE(route_map_command(c.command, targets));
    EXPECT_EQ(globe_sink.scripts, QStringList{c.globe_script});
    EXPECT_EQ(events, QStringList{QString("status:") + c.globe_text});

    // 2-D: the guard, then the handler with its guidance before or after; the globe sees nothing.
    events.clear();
    globe_sink.scripts.clear();
    targets.globe_shown = false;
    EXPECT_FALSE(route_map_command(c.command, targets));
    EXPECT_TRUE(globe_sink.scripts.isEmpty());
    // For Rectangle this becomes guard, status, flat; for MeasureDistance guard, flat, status; for
    // ScreenRange, which has no flat text, guard and flat.
    QStringList expected{"guard"};
    const QString text = QString("status:") + c.flat_text;
    if (QString(c.flat_text).isEmpty())
      expected << "flat";
    else if (c.text_before_call)
      expected << text << "flat";
    else
      expected << "flat" << text;
    EXPECT_EQ(events, expected);
  }
}

// The guard here records nothing, so an empty list means that neither the handler nor its guidance
// was reached after the refusal.
TEST(MapCommandRouting, GuardRefusalStopsTheFlatCommandAndNoGlobeBridgeMeansFlat) {
  QStringList events;
  MapCommandTargets targets;
  targets.globe_shown = true;  // 3-D mode, but no globe bridge
  targets.map_status = [&events](const QString& t) { events << t; };
  targets.allowed_on_flat = [] { return false; };
  targets.run_flat = [&events](MapCommand) { events << "flat"; };
  EXPECT_FALSE(route_map_command(MapCommand::Rectangle, targets));
  EXPECT_TRUE(events.isEmpty());
}
