// The launcher's job side with real download jobs on a loopback tile service: unique names,
// mixed datums, slots, the automatic export into every layout with the fake's bytes on disk,
// the job record and the output folder, failed and stopped downloads, an export that fails, an
// empty store, a job removed while exporting, and restarts bound to the new job.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include "core/jobs/export_worker.h"
#include "core/tiles/tile_estimate.h"
#include "handlers_fixture.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::tile_bytes;
using velmar::test::wait_for;

namespace {

class Handlers : public velmar::test::HandlersTest {};

// Counts files at any depth and leaves out folders; a missing folder gives 0. Compared with the
// tile count, it reveals surplus files that checking tile by tile would miss.
std::int64_t count_files(const QString& folder) {
  std::int64_t n = 0;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

// layout is the text the job is created with, suffix the tail of its output folder. Both are
// listed because no single cut leads from one to the other: the MBTiles text loses its second
// part, the ArcGIS one keeps it.
struct LayoutCase {
  const char* layout;
  const char* suffix;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.suffix; }
};

class AutoExport : public velmar::test::HandlersTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(AutoExport, WritesEveryTileOfTheJobAndOpensTheFolder) {
  const DownloadParams p = params("北京", QString::fromUtf8(GetParam().layout));
  const QString id = handlers->create_fetch_job(p);
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(created, QStringList{"北京"});
  ASSERT_TRUE(wait_exports(1));
  ASSERT_EQ(exports[0].task_id, id);
  ASSERT_TRUE(exports[0].success) << exports[0].message.toStdString();
  EXPECT_TRUE(failed.isEmpty());

  const QString folder = scratch("out") + "/北京" + QString::fromUtf8(GetParam().suffix);
  const std::vector<Tile> tiles = tiles_of(p);
  TileEstimateRequest r{p.min_zoom, p.max_zoom, p.min_lat, p.max_lat, p.min_lon, p.max_lon, std::nullopt};
  std::atomic<bool> stop{false};
  // The fixture's tile list is checked against the precise count for the same box, so the file
  // counts below rest on both. stop stays false, so the count runs to its end.
  ASSERT_EQ(std::int64_t(tiles.size()), *precise_tile_count(r, stop));
  const QString kind = QString::fromUtf8(GetParam().suffix);
  if (kind == "_MBTiles") {
    const QString file = folder + "/北京_MBTiles.mbtiles";
    // Read-only also means that a missing file throws here and is not created empty.
    SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles");
    std::int64_t n = 0;
    while (q.executeStep()) {
      // MBTiles numbers rows from the south, while tile_bytes takes them from the north, so the
      // row is flipped: at zoom 3 there are 8 rows, and stored row 2 is 8 - 1 - 2 = 5.
      const int z = q.getColumn(0).getInt(), x = q.getColumn(1).getInt(), tms = q.getColumn(2).getInt();
      const auto blob = q.getColumn(3);
      EXPECT_EQ(QByteArray(static_cast<const char*>(blob.getBlob()), blob.getBytes()),
                tile_bytes(z, x, (1 << z) - 1 - tms));
      ++n;
    }
    EXPECT_EQ(n, std::int64_t(tiles.size()));
  } else {
    EXPECT_EQ(count_files(folder), std::int64_t(tiles.size()));
    for (const Tile& t : tiles) {
      QString path;
      if (kind == "_XYZ") path = QStringLiteral("%1/%2/%3/%4.png").arg(folder).arg(t.z).arg(t.x).arg(t.y);
      if (kind == "_TMS")
        path = QStringLiteral("%1/%2/%3/%4.png").arg(folder).arg(t.z).arg(t.x).arg((1 << t.z) - 1 - t.y);
      // Here the row is the folder and the column the file, the reverse of XYZ, both as eight
      // hexadecimal digits. Zoom 9, x 420, y 194 gives L09/R000000c2/C000001a4.png.
      if (kind == "_ArcGIS_Server_缓存")
        path = QStringLiteral("%1/L%2/R%3/C%4.png")
                   .arg(folder)
                   .arg(t.z, 2, 10, QLatin1Char('0'))
                   .arg(uint(t.y), 8, 16, QLatin1Char('0'))
                   .arg(uint(t.x), 8, 16, QLatin1Char('0'));
      EXPECT_EQ(file_bytes(path), tile_bytes(t.z, t.x, t.y)) << path.toStdString();
    }
  }

  // The job record, the status, the launcher's set and the folder opened.
  auto* job = qobject_cast<DownloadTask*>(manager->get_task(id));
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->progress_data().get_bool("export_completed"));
  EXPECT_EQ(job->progress_data().get_int("export_progress"), 100);
  EXPECT_TRUE(handlers->get_export_completed().contains(id));
  EXPECT_TRUE(handlers->get_output_workers().isEmpty());
  EXPECT_TRUE(statuses.last().startsWith("导出完成: ")) << statuses.last().toStdString();
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
  ASSERT_FALSE(export_steps.empty());
  EXPECT_EQ(export_steps.back().id, id);
  EXPECT_EQ(export_steps.back().current, export_steps.back().total);
  // Saved as well: a new manager on the same list reads the export's end.
  TaskManager reread(scratch("jobs/tasks.db"));
  // The first manager is still alive, so what is read here was written without waiting for its
  // shutdown.
  ASSERT_NE(reread.get_task(id), nullptr);
  EXPECT_TRUE(reread.get_task(id)->progress_data().get_bool("export_completed"));
}

// The test name is the three letters after the underscore: XYZ, TMS, MBT and Arc. The full suffix
// would not do, since one of them has non-ASCII characters.
INSTANTIATE_TEST_SUITE_P(Layouts, AutoExport,
                         ::testing::Values(LayoutCase{"XYZ_标准瓦片", "_XYZ"}, LayoutCase{"TMS_标准瓦片", "_TMS"},
                                           LayoutCase{"MBTiles_离线包", "_MBTiles"},
                                           LayoutCase{"ArcGIS_Server_缓存", "_ArcGIS_Server_缓存"}),
                         [](const auto& info) { return std::string(info.param.suffix).substr(1, 3); });

TEST_F(Handlers, UnknownLayoutExportsNothing) {
  DownloadParams p = params("无导出", "XYZ");
  const QString id = handlers->create_fetch_job(p);
  // The bare XYZ is none of the layout texts in the table above, yet the download itself ends
  // normally. COMPLETED can be seen before the launcher has handled the job's end, so checking for
  // exports right here could pass too early; the second wait closes that gap.
  ASSERT_TRUE(wait_for([&] { return manager->get_task(id)->status() == TaskStatus::COMPLETED; }));
  // Give the queued end its turn.
  ASSERT_TRUE(wait_for([&] { return !manager->holds_slot(id); }));
  EXPECT_TRUE(exports.empty());
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(scratch("out") + "/无导出_XYZ"));
}

// The first free number is taken: with 区域A and 区域A(1) both in the list, the third job becomes
// 区域A(2). The statuses are cleared before it, so the rename notice must be the only message of
// that call.
TEST_F(Handlers, NamesAreMadeUnique) {
  handlers->create_fetch_job(params("区域A", "none"));
  handlers->create_fetch_job(params("区域A(1)", "none"));
  statuses.clear();
  const QString id = handlers->create_fetch_job(params("区域A", "none"));
  EXPECT_EQ(manager->get_task(id)->task_name(), "区域A(2)");
  EXPECT_EQ(created.last(), "区域A(2)");
  EXPECT_EQ(statuses, QStringList{"任务名称已存在，自动重命名为: 区域A(2)"});
  // The parameters carry the final name, and the store is the job's own.
  auto* job = qobject_cast<DownloadTask*>(manager->get_task(id));
  EXPECT_EQ(job->download_params()->task_name, "区域A(2)");
  EXPECT_EQ(QFileInfo(*job->get_cache_path()).fileName(), "区域A(2).db");
  // A store left by a removed job is not opened by a new one of the same name.
  const QString first = manager->get_all_tasks().first()->task_id();
  ASSERT_TRUE(wait_for([&] { return manager->get_task(first)->status() == TaskStatus::COMPLETED; }));
  manager->remove_task(first, false);
  const QString again = handlers->create_fetch_job(params("区域A", "none"));
  // The list no longer holds 区域A, but its store is still there, so the name counts as taken and
  // the search goes on past (1) and (2) to (3).
  EXPECT_EQ(manager->get_task(again)->task_name(), "区域A(3)");
}

// The fixture's own source is WGS84, as the expected text shows. Tiles of the two datums would be
// shifted against each other when combined, so the job is refused before it exists: the id is
// empty and the list has no entry.
TEST_F(Handlers, MixedDatumsAreRefused) {
  add_source("火星源", 0, 18, "GCJ02");
  DownloadParams p = params("混合");
  p.map_sources.push_back(entry("火星源"));
  EXPECT_TRUE(handlers->create_fetch_job(p).isEmpty());
  EXPECT_EQ(failed, QStringList{"混合: 坐标系不一致：测试源(WGS84) vs 火星源(GCJ02)"});
  EXPECT_TRUE(manager->get_all_tasks().isEmpty());
  EXPECT_TRUE(created.isEmpty());
}

// The parameters come without sources, so the names given beside them are turned into entries.
// Their order is kept, which is why the second entry must be the one with turn 01.
TEST_F(Handlers, SourcesFromNamesWhenTheParametersHaveNone) {
  add_source("第二源", 0, 18, "WGS84", "01");
  DownloadParams p = params("按名称", "none");
  p.map_sources.clear();
  const QString id = handlers->create_fetch_job(p, {"测试源", "第二源"});
  auto* job = qobject_cast<DownloadTask*>(manager->get_task(id));
  ASSERT_EQ(job->download_params()->map_sources.size(), 2u);
  EXPECT_EQ(job->download_params()->map_sources[1].turn, QString("01"));
  EXPECT_EQ(job->download_params()->map_sources[0].url_template, svc.url("/t/{z}/{x}/{y}.png"));
}

// The delay keeps the first three downloads busy while the queue is looked at. Three slots are in
// use, so the fourth job waits as PENDING; stopping one lets it in, and the number in use is 3
// again.
TEST_F(Handlers, JobsWaitForASlotAndEachTakesOne) {
  tile_delay_ms = 400;
  QStringList ids;
  for (int i = 0; i < 4; ++i)
    ids << handlers->create_fetch_job(params(QStringLiteral("排队%1").arg(i), "none", 12, 14));
  EXPECT_EQ(manager->slots_in_use(), 3);
  EXPECT_EQ(manager->pending_queue(), QStringList{ids[3]});
  EXPECT_EQ(manager->get_task(ids[3])->status(), TaskStatus::PENDING);
  manager->stop_task(ids[0]);
  ASSERT_TRUE(wait_for([&] { return manager->holds_slot(ids[3]); }));
  EXPECT_EQ(manager->slots_in_use(), 3);
  EXPECT_TRUE(manager->pending_queue().isEmpty());
  tile_delay_ms = 0;
  for (const QString& id : ids.mid(1)) manager->stop_task(id);
}

TEST_F(Handlers, AStoppedDownloadIsAFailureWithoutExport) {
  tile_delay_ms = 300;
  const QString id = handlers->create_fetch_job(params("停止", "XYZ_标准瓦片", 12, 14));
  // Waiting for RUNNING makes sure that a download is broken off and not a job still in the queue.
  ASSERT_TRUE(wait_for([&] { return manager->get_task(id)->status() == TaskStatus::RUNNING; }));
  manager->stop_task(id);
  ASSERT_TRUE(wait_for([&] { return !failed.isEmpty(); }));
  EXPECT_EQ(failed, QStringList{"停止: 用户停止"});
  EXPECT_TRUE(exports.empty());
  EXPECT_FALSE(QFileInfo::exists(scratch("out") + "/停止_XYZ"));
}

// A job ends COMPLETED even when no tile was fetched, so that status alone must not start the
// export; whether any tile succeeded has to count too.
TEST_F(Handlers, EveryTileFailedStartsNoExport) {
  svc.clear_scripts();  // every tile answers 404
  const QString id = handlers->create_fetch_job(params("全失败", "XYZ_标准瓦片", 12, 12));
  ASSERT_TRUE(wait_for([&] { return statuses.contains("自动导出失败: 没有下载成功的瓦片"); }));
  EXPECT_EQ(manager->get_task(id)->status(), TaskStatus::COMPLETED);
  EXPECT_TRUE(exports.empty());
  EXPECT_TRUE(handlers->get_output_workers().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(scratch("out") + "/全失败_XYZ"));
  EXPECT_TRUE(opened.isEmpty());
}

// The slowed tiles leave time to put a folder where the output file belongs. Only then is the
// delay lifted; with the file already written, the folder would come too late.
TEST_F(Handlers, AFailedExportIsReportedAsAFailure) {
  tile_delay_ms = 200;
  const QString id = handlers->create_fetch_job(params("坏导出", "MBTiles_离线包", 12, 13));
  // The output file's place is taken by a folder: the export cannot write its file.
  ASSERT_TRUE(QDir().mkpath(scratch("out") + "/坏导出_MBTiles/坏导出_MBTiles.mbtiles"));
  tile_delay_ms = 0;
  ASSERT_TRUE(wait_exports(1));
  EXPECT_FALSE(exports[0].success);
  EXPECT_TRUE(statuses.last().startsWith("导出失败: ")) << statuses.last().toStdString();
  for (const QString& s : statuses) EXPECT_FALSE(s.startsWith("导出完成")) << s.toStdString();
  // The default of true makes a missing key fail as well: the job must have stored false.
  EXPECT_FALSE(manager->get_task(id)->progress_data().get_bool("export_completed", true));
  EXPECT_FALSE(handlers->get_export_completed().contains(id));
  EXPECT_TRUE(opened.isEmpty());
}

// The removal is made from a progress signal, at the first one that finds an export worker.
// removed is set before the call, so a signal sent during the removal does not remove twice. The
// export still reports its end, but must not mark the job as exported or open the folder.
TEST_F(Handlers, AJobRemovedWhileExportingIsLeftAlone) {
  const QString id = handlers->create_fetch_job(params("删除中", "XYZ_标准瓦片", 10, 15));
  bool removed = false;
  QObject::connect(handlers.get(), &DownloadHandlers::progress_update, [&] {
    if (!removed && !handlers->get_output_workers().isEmpty()) {
      removed = true;
      manager->remove_task(id, false);
    }
  });
  ASSERT_TRUE(wait_exports(1));
  EXPECT_TRUE(removed);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(handlers->get_export_completed().contains(id));
  EXPECT_EQ(manager->get_task(id), nullptr);
}

// The new job replaces the old one under the same name, without a number added. Its export must be
// reported under the new id; a launcher still bound to the old id would miss it.
TEST_F(Handlers, RestartBindsTheNewJob) {
  const QString id = handlers->create_fetch_job(params("重启", "XYZ_标准瓦片", 11, 12));
  ASSERT_TRUE(wait_exports(1));
  ASSERT_TRUE(exports[0].success);
  created.clear();
  statuses.clear();
  const QString new_id = handlers->restart_fetch_job(id);
  ASSERT_FALSE(new_id.isEmpty());
  EXPECT_NE(new_id, id);
  EXPECT_EQ(manager->get_task(id), nullptr);
  EXPECT_EQ(created, QStringList{"重启"});
  EXPECT_EQ(statuses.value(0), "任务已重启: 重启");
  ASSERT_TRUE(wait_exports(2));
  EXPECT_EQ(exports[1].task_id, new_id);
  EXPECT_TRUE(exports[1].success);
  // Into the same layout folder as before.
  EXPECT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(manager->get_all_tasks().size(), 1);

  statuses.clear();
  EXPECT_TRUE(handlers->restart_fetch_job("no-such-job").isEmpty());
  EXPECT_EQ(statuses, QStringList{"任务 no-such-job 不存在，无法重启"});
}

TEST_F(Handlers, ARestartedJobThatEndsAtOnceIsStillBound) {
  // A job whose run fails at its first step ends before the launcher gets control back.
  const QString id = handlers->create_fetch_job(params("速败", "XYZ_标准瓦片", 11, 11));
  ASSERT_TRUE(wait_exports(1));
  failed.clear();
  // The catalog is taken from the manager and the old job alike, so the new job can get one from
  // neither and its run fails at once.
  manager->set_source_catalog(nullptr);
  auto* old = qobject_cast<DownloadTask*>(manager->get_task(id));
  old->set_source_catalog(nullptr);
  const QString new_id = handlers->restart_fetch_job(id);
  ASSERT_FALSE(new_id.isEmpty());
  ASSERT_TRUE(wait_for([&] { return !failed.isEmpty(); }));
  EXPECT_EQ(failed, QStringList{"速败: 地图服务未初始化，无法下载"});
}

// The stop is called from a progress signal while an export worker exists. Its result goes to
// stopped, so a call that returned false is tried again at the next signal. The loop checks that
// no listed worker still runs once the call is back. An export cut short still reports its end, as
// a failure.
TEST_F(Handlers, QuitStopsRunningExportsAndReportsThemAsFailures) {
  const QString id = handlers->create_fetch_job(params("退出", "XYZ_标准瓦片", 10, 16));
  bool stopped = false;
  QObject::connect(handlers.get(), &DownloadHandlers::progress_update, [&] {
    if (stopped || handlers->get_output_workers().isEmpty()) return;
    stopped = handlers->stop_output_workers(-1);
    for (ExportWorker* w : handlers->get_output_workers()) EXPECT_FALSE(w->is_running());
  });
  ASSERT_TRUE(wait_exports(1));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(exports[0].success);
  EXPECT_EQ(statuses.last(), "导出失败: " + exports[0].message);
  EXPECT_FALSE(manager->get_task(id)->progress_data().get_bool("export_completed", true));
  EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
