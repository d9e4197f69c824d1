// A download killed with SIGKILL part-way: a second process finds the job interrupted,
// recovers it and finishes, and the store then holds every tile exactly once.
//
// The test program plays all three parts: the test starts itself as a child that runs the
// job (CrashChild.Role with VELMAR_CRASH_ROLE=run), kills it, then starts it again to recover
// (VELMAR_CRASH_ROLE=recover).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "support/wait_for.h"

#include <functional>

#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "core/tiles/tile_list.h"
#include "core/catalog/tile_service_manager.h"
#include "support/fake_http_service.h"

using namespace velmar;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;

namespace {

// About three thousand tiles.
constexpr int kZmin = 13, kZmax = 15;
constexpr double kMinLat = 39.70, kMaxLat = 40.10, kMinLon = 116.10, kMaxLon = 116.75;

std::string tile_body(int z, int x, int y) {
  std::string body = "tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + " ";
  body.resize(180, '#');
  return body;
}

using velmar::test::wait_for;

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

ordered_json crash_params(const QString& save, const QString& base_url) {
  ordered_json p = ordered_json::object();
  p["task_name"] = "断电测试";
  p["save_path"] = save.toStdString();
  p["map_sources"] = ordered_json::array(
      {{{"name", "测试图层"}, {"url_template", (base_url + "/c/{z}/{x}/{y}.png").toStdString()}, {"crs", "WGS84"}}});
  p["min_zoom"] = kZmin;
  p["max_zoom"] = kZmax;
  p["min_lat"] = kMinLat;
  p["max_lat"] = kMaxLat;
  p["min_lon"] = kMinLon;
  p["max_lon"] = kMaxLon;
  p["polygons"] = nullptr;
  p["enable_crop"] = false;
  p["threads"] = 8;
  return p;
}

}  // namespace

// The child's part; skipped when the test program runs on its own.
TEST(CrashChild, Role) {
  const QString role = env("VELMAR_CRASH_ROLE");
  if (role.isEmpty()) GTEST_SKIP() << "only run as a child of the crash test";
  TileServiceManager catalog;
  TaskManager mgr(env("VELMAR_CRASH_DB"));
  mgr.set_source_catalog(&catalog);
  BaseTask* task = nullptr;
  if (role == "run") {
    ASSERT_TRUE(mgr.get_all_tasks().isEmpty());
    auto* t = new DownloadTask(QString(), "断电测试");
    t->set_params(crash_params(env("VELMAR_CRASH_SAVE"), env("VELMAR_CRASH_URL")));
    ASSERT_TRUE(t->cache());
    mgr.add_task(t);
    task = t;
  } else {
    ASSERT_EQ(mgr.get_all_tasks().size(), 1);
    task = mgr.get_all_tasks().first();
    ASSERT_EQ(task->status(), TaskStatus::INTERRUPTED);
    mgr.recover_task(task->task_id());
  }
  ASSERT_TRUE(wait_for([&] { return task->status() == TaskStatus::COMPLETED || task->status() == TaskStatus::FAILED; },
                       120000));
  EXPECT_EQ(task->status(), TaskStatus::COMPLETED) << task->error_message().toStdString();
}

TEST(DownloadCrash, KilledPartWayThenRecoveredHoldsEveryTileOnce) {
  std::vector<Tile> all;
  {
    auto cur = get_tile_list_rect(kZmin, kZmax, kMinLat, kMaxLat, kMinLon, kMaxLon).begin();
    Tile t;
    while (cur.next(&t)) all.push_back(t);
  }
  ASSERT_GT(all.size(), 2000u);
  ASSERT_LT(all.size(), 6000u);

  FakeHttpService svc(32);
  svc.on_fn("/c/*", [](const FakeRequest& r) {
    int z = 0, x = 0, y = 0;
    std::sscanf(r.path.c_str(), "/c/%d/%d/%d.png", &z, &x, &y);
    return FakeAnswer(200, {}, tile_body(z, x, y)).delay(3);
  });

  // Requests answered before the kill: before the first batch, inside the job, near the end.
  const int total = int(all.size());
  for (const int kill_at : {200, total / 2 + 123, total - 150}) {
    SCOPED_TRACE("kill after " + std::to_string(kill_at) + " requests");
    svc.clear_requests();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath("tasks/tasks.db");
    const QString save = dir.filePath("save");

    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("VELMAR_CRASH_DB", db);
    e.insert("VELMAR_CRASH_SAVE", save);
    e.insert("VELMAR_CRASH_URL", svc.base_url());
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList args{"--gtest_filter=CrashChild.Role"};

    QProcess runner;
    e.insert("VELMAR_CRASH_ROLE", "run");
    runner.setProcessEnvironment(e);
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start(self, args);
    ASSERT_TRUE(runner.waitForStarted());
    ASSERT_TRUE(wait_for([&] { return svc.count() >= kill_at || runner.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(runner.state(), QProcess::Running) << runner.readAll().toStdString();
    runner.kill();  // SIGKILL
    ASSERT_TRUE(runner.waitForFinished(10000));
    EXPECT_EQ(runner.exitStatus(), QProcess::CrashExit);

    QProcess recoverer;
    e.insert("VELMAR_CRASH_ROLE", "recover");
    recoverer.setProcessEnvironment(e);
    recoverer.setProcessChannelMode(QProcess::MergedChannels);
    recoverer.start(self, args);
    ASSERT_TRUE(recoverer.waitForFinished(180000));
    const std::string out = recoverer.readAll().toStdString();
    ASSERT_EQ(recoverer.exitStatus(), QProcess::NormalExit) << out;
    ASSERT_EQ(recoverer.exitCode(), 0) << out;

    // Every tile once (the key of the table makes duplicates impossible; the count shows none
    // is missing and none is foreign), each with its own bytes.
    SQLite::Database store(QDir(save).filePath("断电测试.db").toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(store.execAndGet("SELECT COUNT(*) FROM tiles").getInt64(), total);
    SQLite::Statement q(store, "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
    int missing = 0, wrong = 0;
    for (const Tile& t : all) {
      q.reset();
      q.bind(1, t.z);
      q.bind(2, t.x);
      q.bind(3, t.y);
      if (!q.executeStep()) {
        ++missing;
        continue;
      }
      const auto col = q.getColumn(0);
      const std::string data(static_cast<const char*>(col.getBlob()), size_t(col.getBytes()));
      if (data != tile_body(t.z, t.x, t.y)) ++wrong;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(wrong, 0);
  }
}
