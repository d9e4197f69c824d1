// The download job against a fake tile service on 127.0.0.1: answers and retries, layers,
// local tiles, pause, resume, stop, a store that cannot write, and a resume after a restart.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "support/wait_for.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "core/store/tile_cache.h"
#include "core/tiles/tile_list.h"
#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "support/fake_http_service.h"
#include "utils/logging.h"
#include "utils/settings.h"

using namespace velmar;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;

namespace {

using velmar::test::wait_for;

// Waits for a job poll this. A stopped job passes through "cancelled" and then ends as FAILED, so
// it counts as ended too; PAUSED and INTERRUPTED do not, and waiting on such a job would run into
// the time limit of wait_for.
bool ended(const BaseTask* t) {
  return t->status() == TaskStatus::COMPLETED || t->status() == TaskStatus::FAILED;
}

// The buffer writes straight into `out` through the pointer it was given, so `out` is declared
// first and outlives it.
QByteArray png_of(const QImage& img) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

// An opaque 256 x 256 tile; two of them laid over each other show just the upper one, which the
// layer test relies on.
QByteArray solid_png(QColor c) {
  QImage img(256, 256, QImage::Format_ARGB32);
  img.fill(c);
  return png_of(img);
}

// A tile body of 200 bytes that names its tile.
std::string tile_body(const std::string& path) {
  // The body is cut or padded with dots to exactly 200 bytes. That length matters: the answers
  // test shows a 60-byte body being refused as a tile, so a shorter text here would turn stored
  // tiles into failed ones.
  std::string body = "tile " + path + " ";
  body.resize(200, '.');
  return body;
}

// A zoom range with both ends included, and a rectangle in degrees. zmin equal to zmax gives one
// level; zmin above zmax gives no tiles at all, which one test uses on purpose.
struct Box {
  int zmin, zmax;
  double min_lat, max_lat, min_lon, max_lon;
};
// One tile: (0, 0, 0).
constexpr Box kOneTile{0, 0, -10.0, 10.0, -10.0, 10.0};
// A few hundred tiles around Beijing.
constexpr Box kCity{12, 14, 39.80, 40.05, 116.20, 116.60};

// Reads the tile cursor to its end and keeps the whole list in memory, so use it for small boxes.
// The test with over 2^31 tiles asks the list for its total() instead.
std::vector<Tile> tiles_of(const Box& b) {
  std::vector<Tile> out;
  auto cur = get_tile_list_rect(b.zmin, b.zmax, b.min_lat, b.max_lat, b.min_lon, b.max_lon).begin();
  Tile t;
  while (cur.next(&t)) out.push_back(t);
  return out;
}

// Shared ground for the job tests: a temporary save directory, a fake service, a source catalog
// and a list that owns the jobs. A typical test registers answers on `svc`, builds parameters with
// params(), creates the job with job(), drives it with run() and then compares the store, the
// request counts and the captured log lines.
class DownloadTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // A back-off step of 10 ms keeps the tests that run through all retries short. The retry test
    // raises it again where the waits themselves are measured.
    settings::set_override("download/retry_backoff_s", 0.01);
    settings::set_override("download/referer", "http://127.0.0.1/home");
  }
  void TearDown() override {
    // Jobs go first, while everything they use is still there. `log_mutex` and `logs` are declared
    // after `jobs`, so member destruction alone would take them away before the jobs whose log
    // handler writes to them.
    jobs.clear();
    settings::clear_overrides();
  }

  // Builds the full parameter set of a job. Each layer is a tuple of name, address template and
  // order code. The save path is the same for every call and the store file is named after the
  // task, so jobs within one test need different names to get separate stores.
  ordered_json params(const QString& name, const std::vector<std::tuple<std::string, std::string, std::string>>& layers,
                      const Box& b) {
    ordered_json p = ordered_json::object();
    p["task_name"] = name.toStdString();
    p["save_path"] = dir.filePath("save").toStdString();
    ordered_json sources = ordered_json::array();
    for (const auto& [lname, tpl, turn] : layers) {
      ordered_json e = ordered_json::object();
      e["name"] = lname;
      e["url_template"] = tpl;
      e["crs"] = "WGS84";
      // An empty order code leaves the key out, so single-layer tests run with a source that has
      // no "turn" at all.
      if (!turn.empty()) e["turn"] = turn;
      sources.push_back(e);
    }
    p["map_sources"] = sources;
    p["min_zoom"] = b.zmin;
    p["max_zoom"] = b.zmax;
    p["min_lat"] = b.min_lat;
    p["max_lat"] = b.max_lat;
    p["min_lon"] = b.min_lon;
    p["max_lon"] = b.max_lon;
    p["polygons"] = nullptr;
    p["enable_crop"] = false;
    p["image_format"] = "png";
    p["threads"] = 4;
    return p;
  }

  // Creates a job that is ready to start and hands it to `jobs`, which deletes it in TearDown;
  // callers get a borrowed pointer. set_params already opens the store, which is why tests can
  // look at cache() before the run.
  DownloadTask* job(const ordered_json& p) {
    auto* t = new DownloadTask(QString(), QString::fromStdString(p["task_name"].get<std::string>()));
    t->set_source_catalog(&catalog);
    t->set_params(p);
    // Connected after set_params, so messages logged while the store is being opened are not
    // captured; `logs` holds what comes later.
    attach(t);
    jobs.emplace_back(t);
    return t;
  }
  // Collects log messages as "LEVEL:text". The direct connection runs the handler in whichever
  // thread emits, without needing an event loop, and the mutex guards the list against several
  // download threads and the test thread.
  void attach(DownloadTask* t) {
    QObject::connect(
        t, &BaseTask::log_message, t,
        [this](const QString&, const QString& level, const QString& msg) {
          QMutexLocker l(&log_mutex);
          logs << level + ":" + msg;
        },
        Qt::DirectConnection);
  }
  // Starts the job, waits for its end and folds status and error text into one string. Comparing
  // with "completed:" therefore checks two things at once: the status is COMPLETED and the error
  // message is empty.
  QString run(DownloadTask* t) {
    t->start();
    EXPECT_TRUE(wait_for([&] { return ended(t); }));
    return t->status() == TaskStatus::COMPLETED ? QStringLiteral("completed:") + t->error_message()
                                                : QStringLiteral("failed:") + t->error_message();
  }
  // Hands over the captured lines and empties the list, so the next job in the same test starts
  // with none.
  QStringList take_logs() {
    QMutexLocker l(&log_mutex);
    QStringList out = logs;
    logs.clear();
    return out;
  }
  // The placeholders are appended after svc.url() has built the address, so they reach the job as
  // literal braces for it to fill in.
  std::string tpl(const std::string& prefix) { return svc.url(QString::fromStdString(prefix)).toStdString() + "/{z}/{x}/{y}.png"; }

  QTemporaryDir dir;
  FakeHttpService svc{48};
  TileServiceManager catalog;
  std::vector<std::unique_ptr<DownloadTask>> jobs;
  QMutex log_mutex;
  QStringList logs;
};

}  // namespace

// One row per server behaviour, each run as a separate one-tile job. A tile that cannot be fetched
// does not fail the job: every row ends as completed with progress 1 of 1, and just the store, the
// request count and the log tell the outcomes apart.
TEST_F(DownloadTaskTest, AnswersOfTheTileServer) {
  const std::string png = solid_png(Qt::green).toStdString();
  struct Row {
    const char* name;
    // Answers are given in order and the last one serves all further requests: the row with a
    // single 500 still gets it four times.
    std::vector<FakeAnswer> answers;
    double timeout_s;
    bool stored;
    // Expected requests including the first. Four means one attempt and three retries; one means
    // the answer was taken as final, as for a 404, a body that is too short or one that is too
    // large.
    int requests;
  };
  // The 200 row has to stay first, because the header check after the loop reads the requests of
  // prefix /r0. The time-out row answers after 3000 ms against a limit of 0.3 s, so all four
  // attempts expire. The endless body also has a short limit, yet must end after one request.
  const std::vector<Row> rows = {
      {"200", {FakeAnswer(200, {{"Content-Type", "image/png"}}, png)}, 10, true, 1},
      {"404", {FakeAnswer(404)}, 10, false, 1},
      {"429 with Retry-After, then 200",
       {FakeAnswer(429, {{"Retry-After", "1"}}), FakeAnswer(200, {}, png)},
       10,
       true,
       2},
      {"500 then 200", {FakeAnswer(500), FakeAnswer(200, {}, png)}, 10, true, 2},
      {"500 until the retries run out", {FakeAnswer(500)}, 10, false, 4},
      {"a body under 100 bytes", {FakeAnswer(200, {}, std::string(60, 'x'))}, 10, false, 1},
      {"a time-out on every attempt", {FakeAnswer(200, {}, png).delay(3000)}, 0.3, false, 4},
      {"a tile of 20 MiB",
       {FakeAnswer(200, {{"Content-Type", "image/png"}}, std::string(20 << 20, 'p'))},
       10,
       false,
       1},
      {"an endless tile", {FakeAnswer(200, {}, std::string(1 << 20, 'p')).endless(20)}, 2, false, 1},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A prefix per row keeps the answer sequences and request counts apart. `n` is raised here, so
    // prefix /r0 belongs to the job whose name ends in 1.
    const std::string prefix = "/r" + std::to_string(n++);
    svc.on_sequence(prefix + "/0/0/0.png", row.answers);
    ordered_json p = params(QStringLiteral("答复%1").arg(n), {{"测试图层", tpl(prefix), ""}}, kOneTile);
    p["timeout"] = row.timeout_s;
    DownloadTask* t = job(p);
    ASSERT_TRUE(t->cache());
    EXPECT_EQ(run(t), QStringLiteral("completed:"));
    EXPECT_EQ(t->cache()->tile_exists(0, 0, 0), row.stored);
    EXPECT_EQ(svc.count(prefix + "/0/0/0.png"), row.requests);
    // The counter tells tiles dealt with, not tiles stored, so it reaches 1 for the failing rows
    // as well.
    EXPECT_EQ(t->progress_data().get_int("download_current"), 1);
    EXPECT_EQ(t->progress_data().get_int("download_total"), 1);
    EXPECT_EQ(t->progress_data().get_int("download_progress"), 100);
    const QStringList l = take_logs();
    if (row.stored) {
      EXPECT_TRUE(l.isEmpty());
    } else {
      // One line per failed layer, however many attempts were made: the rows with four requests
      // expect the same single line as those with one.
      EXPECT_EQ(l, QStringList{QStringLiteral("ERROR:图层 测试图层 下载失败")});
    }
  }
  // The referer comes from the setting made in SetUp; the user agent is what the job sends when
  // the test sets none.
  const auto reqs = svc.requests("/r0/0/0/0.png");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0");
  EXPECT_EQ(reqs[0].header("Referer"), "http://127.0.0.1/home");
}

// State-map sources whose templates hide another host behind the service's name: requests of
// real jobs that carry the token reach the service's host and no other.
TEST_F(DownloadTaskTest, TheTokenReachesNoOtherHost) {
  FakeHttpService foreign;
  settings::set_override(source_settings::kTiandituHosts, QStringList{"localhost"});
  const QString secret = QStringLiteral("SECRETTOKEN0123456789");
  ASSERT_TRUE(catalog.save_user_tianditu_token(secret));
  const auto tile = [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)); };
  // Both services answer every path, so a request that goes to the wrong host is recorded with all
  // it carried instead of being lost as a failure.
  svc.on_fn("/*", tile);
  foreign.on_fn("/*", tile);
  const QString state = QStringLiteral("localhost:%1").arg(svc.port());
  const QString other = QStringLiteral("127.0.0.1:%1").arg(foreign.port());
  // The first template is the honest case. The others really lead to the second service while
  // showing the trusted name elsewhere: before a backslash and an @, as user and password, in the
  // path and the query, and after an @ that already belongs to the query.
  const QStringList templates = {
      "http://" + state + "/ok/{z}/{x}/{y}?tk={tk}",
      "http://" + state + "\\@" + other + "/a/{z}/{x}/{y}?tk={tk}",
      "http://" + state + "@" + other + "/b/{z}/{x}/{y}?tk={tk}",
      "http://" + other + "/" + state + "/{z}/{x}/{y}?tk={tk}&host=localhost",
      "http://" + other + "?@" + state + "/c/{z}/{x}/{y}&tk={tk}",
  };
  int n = 0;
  for (const QString& tpl_text : templates) {
    SCOPED_TRACE(tpl_text.toStdString());
    const QString name = QStringLiteral("天地图%1").arg(n++);
    ASSERT_TRUE(catalog.add_custom_map(name, tpl_text, "", "WGS84", true));
    DownloadTask* t = job(params(name, {{name.toStdString(), tpl_text.toStdString(), ""}}, kOneTile));
    EXPECT_EQ(run(t), QStringLiteral("completed:"));
    // The source is taken out again once its job has ended, so each pass runs with just its own
    // template in the catalog.
    catalog.remove_custom_map(name);
  }
  // The service's own host got the token: the check below is not empty-handed.
  const auto ok = svc.requests("/ok/0/0/0");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].param("tk"), secret.toStdString());
  // One request for each of the four misleading templates. They were sent, not blocked, so the
  // search below has real requests to look through.
  EXPECT_EQ(foreign.count(), 4);
  for (const FakeRequest& r : foreign.requests()) {
    // The token could leak through the address, the body or a header such as Referer, so all of
    // them are joined and searched together.
    std::string seen = r.target + "\n" + r.body;
    for (const auto& [k, v] : r.headers) seen += "\n" + k + ": " + v;
    EXPECT_EQ(seen.find(secret.toStdString()), std::string::npos) << seen;
  }
  ASSERT_TRUE(catalog.save_user_tianditu_token(""));
}

// The job's own logging at DEBUG, with sources that carry the token or a password and a key in
// their addresses, through 500s, a redirect, time-outs and refused connections: the log file
// shows the failures and none of the secrets.
TEST_F(DownloadTaskTest, DebugLogHoldsNoSecret) {
  settings::set_override(source_settings::kTiandituHosts, QStringList{"localhost"});
  const QStringList secrets = {"TOKENSECRET0123456789", "PASSSECRET", "KEYSECRET", "SIGSECRET"};
  ASSERT_TRUE(catalog.save_user_tianditu_token(secrets[0]));
  // The port of a service that has come and gone is kept here, to give an address where connecting
  // fails at once instead of timing out.
  int closed = 0;
  {
    FakeHttpService gone;
    closed = gone.port();
  }  // nothing listens there any more: connections are refused
  // The redirect target carries secrets of its own, so an address that comes from the server's
  // answer is tested as well as those from the templates.
  const std::string away = "http://127.0.0.1:" + std::to_string(closed) + "/away?key=KEYSECRET&password=PASSSECRET";
  svc.on("/err/*", FakeAnswer(500));
  svc.on("/moved/*", FakeAnswer(302, {{"Location", away + "&sig=SIGSECRET"}}));
  svc.on("/slow/*", FakeAnswer(200, {}, tile_body("slow")).delay(3000));
  const QString state = QStringLiteral("localhost:%1").arg(svc.port());
  const QString refused = QStringLiteral("127.0.0.1:%1").arg(closed);
  // One way to fail per template: a 500, a redirect to the closed port, a time-out (3000 ms
  // against 0.3 s), a refused connection with the token, and a refused connection with a password
  // and keys in the address.
  const QStringList templates = {
      "http://" + state + "/err/{z}/{x}/{y}?tk={tk}",
      "http://" + state + "/moved/{z}/{x}/{y}?tk={tk}",
      "http://" + state + "/slow/{z}/{x}/{y}?tk={tk}",
      "http://localhost:" + QString::number(closed) + "/{z}/{x}/{y}?tk={tk}",
      "http://admin:PASSSECRET@" + refused + "/{z}/{x}/{y}?apikey=KEYSECRET&signature=SIGSECRET",
  };
  // Removes what earlier runs logged, so that the counts and searches below see the lines of these
  // five jobs.
  QFile::remove(log_file_path());
  setup_logging(LogLevel::Debug, true);
  int n = 0;
  for (const QString& tpl_text : templates) {
    SCOPED_TRACE(tpl_text.toStdString());
    const QString name = QStringLiteral("日志源%1").arg(n++);
    ASSERT_TRUE(catalog.add_custom_map(name, tpl_text, "", "WGS84", true));
    ordered_json p = params(name, {{name.toStdString(), tpl_text.toStdString(), ""}}, kOneTile);
    p["timeout"] = 0.3;
    EXPECT_EQ(run(job(p)), QStringLiteral("completed:"));
    catalog.remove_custom_map(name);
  }
  reset_logging();
  ASSERT_TRUE(catalog.save_user_tianditu_token(""));
  QFile f(log_file_path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // At least three failure lines must be there. Without this check an empty log would pass the
  // search for secrets and prove nothing.
  EXPECT_GE(text.count(QStringLiteral("下载瓦片失败 0/0/0")), 3) << text.toStdString();
  for (const QString& secret : secrets)
    EXPECT_FALSE(text.contains(secret)) << secret.toStdString() << "\n" << text.toStdString();
}

// Waits between attempts, read from when the fake service saw each request: a Retry-After of
// 1 s is kept, and 500s wait 0, 2 and 4 steps of the back-off setting.
TEST_F(DownloadTaskTest, RetriesWaitAsRetryAfterAndTheBackOffSay) {
  using std::chrono::duration;
  svc.on_sequence("/later/0/0/0.png",
                  {FakeAnswer(429, {{"Retry-After", "1"}}), FakeAnswer(200, {}, tile_body("later"))});
  EXPECT_EQ(run(job(params("稍后", {{"测试图层", tpl("/later"), ""}}, kOneTile))), QStringLiteral("completed:"));
  const auto later = svc.requests("/later/0/0/0.png");
  ASSERT_EQ(later.size(), 2u);
  // The back-off step is still 0.01 s here, so a gap this long can come only from the Retry-After
  // header. The limit is 0.9 instead of 1 to leave room for timing differences as seen by the
  // service.
  EXPECT_GE(duration<double>(later[1].time - later[0].time).count(), 0.9);

  // Raised so that the steps can be measured: 0.2 s times 0, 2 and 4 gives the least waits of 0,
  // 0.4 and 0.8 s used below.
  settings::set_override("download/retry_backoff_s", 0.2);
  svc.on_sequence("/busy/0/0/0.png",
                  {FakeAnswer(500), FakeAnswer(500), FakeAnswer(500), FakeAnswer(200, {}, tile_body("busy"))});
  DownloadTask* t = job(params("繁忙", {{"测试图层", tpl("/busy"), ""}}, kOneTile));
  EXPECT_EQ(run(t), QStringLiteral("completed:"));
  EXPECT_TRUE(t->cache()->tile_exists(0, 0, 0));
  const auto busy = svc.requests("/busy/0/0/0.png");
  ASSERT_EQ(busy.size(), 4u);
  const double least[] = {0.0, 0.4, 0.8};
  // Lower bounds only. A slow machine can make the gaps longer but never shorter, so load does not
  // break the test.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GE(duration<double>(busy[i + 1].time - busy[i].time).count(), least[i]) << "wait before retry " << i + 1;
}

// A failed tile shows up in the finish text and not in the status: the job whose single tile has
// no answer registered still ends COMPLETED, with 0 stored and 1 failed.
TEST_F(DownloadTaskTest, CompletionMessageCountsStoredAndFailed) {
  svc.on("/ok/0/0/0.png", FakeAnswer(200, {}, tile_body("x")));
  DownloadTask* good = job(params("好", {{"测试图层", tpl("/ok"), ""}}, kOneTile));
  EXPECT_EQ(run(good), QStringLiteral("completed:"));
  // The message of a completed run is the finish text; read it from the signal.
  DownloadTask* bad = job(params("坏", {{"测试图层", tpl("/missing"), ""}}, kOneTile));
  QString message;
  QObject::connect(bad, &BaseTask::finished, bad, [&](const QString&, bool, const QString& m) { message = m; },
                   Qt::DirectConnection);
  run(bad);
  EXPECT_EQ(message, QStringLiteral("下载完成，成功 0，失败 1"));
  EXPECT_EQ(bad->status(), TaskStatus::COMPLETED);
}

// The upper image is transparent but for one blue pixel, and the base is solid red. Blue at (10,
// 10) proves the label layer lies on top; red at (0, 0) proves the base shows through. In the
// reverse order the opaque base would hide the blue pixel.
TEST_F(DownloadTaskTest, LayersAreStackedByTheirOrderCodeAndOneFailingLayerFailsTheTile) {
  QImage top(256, 256, QImage::Format_ARGB32);
  top.fill(Qt::transparent);
  top.setPixelColor(10, 10, QColor(0, 0, 255));
  svc.on("/label/0/0/0.png", FakeAnswer(200, {}, png_of(top)));
  svc.on("/base/0/0/0.png", FakeAnswer(200, {}, solid_png(QColor(255, 0, 0))));
  // Listed labels first: the base ("底图", turn 03) still goes to the bottom.
  DownloadTask* t = job(params("合成", {{"测试标注", tpl("/label"), "01"}, {"测试底图", tpl("/base"), "03"}}, kOneTile));
  EXPECT_EQ(run(t), QStringLiteral("completed:"));
  const auto bytes = t->cache()->get_tile(0, 0, 0);
  ASSERT_TRUE(bytes);
  const QImage out = QImage::fromData(*bytes, "PNG");
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.pixelColor(10, 10), QColor(0, 0, 255));
  EXPECT_EQ(out.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_TRUE(take_logs().isEmpty());

  // The base layer still answers, but a tile with a missing layer must not be stored half done.
  // The log names the layer that failed and not the other.
  svc.on("/label2/0/0/0.png", FakeAnswer(404));
  DownloadTask* f = job(params("合成失败", {{"测试标注", tpl("/label2"), "01"}, {"测试底图", tpl("/base"), "03"}}, kOneTile));
  EXPECT_EQ(run(f), QStringLiteral("completed:"));
  EXPECT_FALSE(f->cache()->tile_exists(0, 0, 0));
  EXPECT_EQ(take_logs(), QStringList{QStringLiteral("ERROR:图层 测试标注 下载失败")});
}

TEST_F(DownloadTaskTest, LocalTilesWithEitherSlashFormAndAnyLength) {
  // A drive-letter path is relative here; both forms must name the same file.
  const QString cwd = QDir::currentPath();
  // Makes "C:/tiles" a plain directory below the temporary one, on a system where drive letters
  // have no meaning.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  const QByteArray small(60, 'L');  // a local tile is taken whatever its size
  ASSERT_TRUE(QDir().mkpath("C:/tiles/0/0"));
  {
    QFile f("C:/tiles/0/0/0.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(small);
  }
  ASSERT_TRUE(QDir().mkpath(dir.filePath("abs/0/0")));
  {
    QFile f(dir.filePath("abs/0/0/0.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(small);
  }
  // The first two rows differ in the slashes before the drive letter. In the third, the absolute
  // path brings its own leading slash, which makes three in all. The last names a missing file:
  // the job completes and stores nothing.
  const std::vector<std::pair<QString, bool>> rows = {
      {"file:///C:/tiles/{z}/{x}/{y}.png", true},
      {"file://C:/tiles/{z}/{x}/{y}.png", true},
      {"file://" + dir.filePath("abs") + "/{z}/{x}/{y}.png", true},
      {"file://" + dir.filePath("nowhere") + "/{z}/{x}/{y}.png", false},
  };
  int n = 0;
  for (const auto& [tpl_text, stored] : rows) {
    SCOPED_TRACE(tpl_text.toStdString());
    DownloadTask* t = job(params(QStringLiteral("本地%1").arg(n++), {{"本地图层", tpl_text.toStdString(), ""}}, kOneTile));
    EXPECT_EQ(run(t), QStringLiteral("completed:"));
    const auto bytes = t->cache()->get_tile(0, 0, 0);
    EXPECT_EQ(bool(bytes), stored);
    if (bytes) {
      EXPECT_EQ(*bytes, small);
    }
  }
  // The working directory belongs to the whole process, so it is put back before the temporary
  // directory is deleted and other tests run.
  QDir::setCurrent(cwd);
}

// The 10 ms delay per answer stretches the run, so that the pause lands in the middle of it.
TEST_F(DownloadTaskTest, PauseStopsTrafficAndResumeFinishesEveryTileOnce) {
  svc.on_fn("/slow/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)).delay(10); });
  const auto all = tiles_of(kCity);
  // Guards the test's own premise: with too few tiles the job could be finished before the pause
  // at 40 takes hold.
  ASSERT_GT(all.size(), 200u);
  DownloadTask* t = job(params("暂停", {{"测试图层", tpl("/slow"), ""}}, kCity));
  t->start();
  ASSERT_TRUE(wait_for([&] { return t->progress_data().get_int("download_current") >= 40; }));
  t->pause();
  EXPECT_EQ(t->status(), TaskStatus::PAUSED);
  // Requests already under way end; then nothing more goes out while paused.
  int before = svc.count();
  // Polls until two counts 200 ms apart are equal. Answers take about 10 ms, so a still count
  // means the requests under way have ended. The bound of 50 rounds, 10 s in all, keeps a job that
  // ignores the pause from hanging the test.
  for (int i = 0; i < 50; ++i) {
    QThread::msleep(200);
    const int now = svc.count();
    if (now == before) break;
    before = now;
  }
  const auto progress = t->progress_data().get_int("download_current");
  QThread::msleep(400);
  EXPECT_EQ(svc.count(), before);
  EXPECT_EQ(t->progress_data().get_int("download_current"), progress);
  // Shows the job was halted part way; otherwise the quiet period would only mean that nothing was
  // left to fetch.
  EXPECT_LT(before, int(all.size()));

  t->resume();
  ASSERT_TRUE(wait_for([&] { return ended(t); }));
  EXPECT_EQ(t->status(), TaskStatus::COMPLETED);
  // The number stored equals the number of tiles, and the next check finds the same number of
  // requests, so nothing was skipped at the pause and nothing repeated.
  EXPECT_EQ(t->cache()->get_tile_count(), qint64(all.size()));
  EXPECT_EQ(svc.count(), int(all.size()));  // no tile was asked for twice
}

// A stop by the user ends as FAILED with its own message, and tiles fetched up to then stay in the
// store.
TEST_F(DownloadTaskTest, StopEndsFailedAndKeepsWhatWasFetched) {
  svc.on_fn("/slow/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)).delay(10); });
  DownloadTask* t = job(params("停止", {{"测试图层", tpl("/slow"), ""}}, kCity));
  QMutex m;
  QStringList statuses;
  // Runs in the thread that emits the change, hence the mutex around the list and around the reads
  // of it below.
  QObject::connect(
      t, &BaseTask::status_changed, t,
      [&](const QString&, TaskStatus s) {
        QMutexLocker l(&m);
        statuses << task_status_text(s);
      },
      Qt::DirectConnection);
  t->start();
  ASSERT_TRUE(wait_for([&] { return t->progress_data().get_int("download_current") >= 30; }));
  t->stop();
  // Waits for the third signal and not for the status, so that the list is complete when it is
  // compared.
  ASSERT_TRUE(wait_for([&] {
    QMutexLocker l(&m);
    return statuses.size() >= 3;
  }));
  EXPECT_EQ(t->status(), TaskStatus::FAILED);
  EXPECT_EQ(t->error_message(), QStringLiteral("用户停止"));
  EXPECT_EQ(statuses, (QStringList{"running", "cancelled", "failed"}));
  // Every tile counted was written, though no batch had filled up.
  EXPECT_EQ(t->cache()->get_tile_count(), t->progress_data().get_int("download_current"));
  EXPECT_LT(t->progress_data().get_int("download_current"), qint64(tiles_of(kCity).size()));
}

// What is left to fetch is decided by the tiles present in the store and not by the saved counter.
// Trusting the counter here would leave all but five tiles missing for good.
TEST_F(DownloadTaskTest, ResumeFetchesEveryTileTheStoreLacksWhateverTheSavedOffset) {
  svc.on_fn("/t/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)); });
  const auto all = tiles_of(kCity);
  DownloadTask* t = job(params("偏移", {{"测试图层", tpl("/t"), ""}}, kCity));
  // A saved offset claims most of the job is done, but the store holds nothing.
  t->set_progress_data({{"download_completed", int(all.size()) - 5}});
  EXPECT_EQ(run(t), QStringLiteral("completed:"));
  EXPECT_EQ(t->cache()->get_tile_count(), qint64(all.size()));
}

// A write error is unlike a failed tile: it fails the whole job, and the progress record must not
// claim tiles that never reached the store.
TEST_F(DownloadTaskTest, ABatchTheStoreCannotWriteFailsTheJobAndIsFetchedAgain) {
  svc.on_fn("/t/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)); });
  const auto all = tiles_of(kCity);
  DownloadTask* t = job(params("满盘", {{"测试图层", tpl("/t"), ""}}, kCity));
  const QString path = *t->get_cache_path();
  {
    SQLite::Database d(path.toStdString(), SQLite::OPEN_READWRITE);
    // The trigger makes every insert into the tile table abort with this text, which imitates a
    // full disk. It is set through a second connection and lives in the database file, so the
    // job's own connection meets it.
    d.exec("CREATE TRIGGER full_disk BEFORE INSERT ON tiles BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  }
  const QString outcome = run(t);
  EXPECT_TRUE(outcome.startsWith("failed:")) << outcome.toStdString();
  EXPECT_TRUE(outcome.contains("disk is full")) << outcome.toStdString();
  EXPECT_EQ(t->cache()->get_tile_count(), 0);
  EXPECT_EQ(t->progress_data().get_int("download_completed", -1), -1);  // nothing was counted stored
  {
    SQLite::Database d(path.toStdString(), SQLite::OPEN_READWRITE);
    // The trigger stays in the file until dropped; without this the second job would fail in the
    // same way.
    d.exec("DROP TRIGGER full_disk");
  }
  // The same job, loaded again from its record, fetches the lost tiles.
  TaskRecord rec = t->to_dict();
  // A record of a failed job is turned into one for a job that has not started, with an id of its
  // own.
  rec.status = "pending";
  rec.task_id = "again";
  // from_dict returns a new job, or null if the record cannot be used. It is given to `jobs` to be
  // deleted with the others.
  DownloadTask* again = DownloadTask::from_dict(rec);
  ASSERT_TRUE(again);
  jobs.emplace_back(again);
  // The catalog is not part of the record, so a loaded job must get it before it starts; a job
  // without one fails at once.
  again->set_source_catalog(&catalog);
  run(again);
  EXPECT_EQ(again->status(), TaskStatus::COMPLETED);
  EXPECT_EQ(again->cache()->get_tile_count(), qint64(all.size()));
}

// Two managers on the same task database, one after the other, stand for two runs of the program.
// The fake service lives through both, so its counts cover the requests of both.
TEST_F(DownloadTaskTest, ResumeAfterARestartFetchesOnlyWhatIsMissing) {
  svc.on_fn("/slow/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)).delay(10); });
  const auto all = tiles_of(kCity);
  const QString db = dir.filePath("tasks/tasks.db");
  QString id;
  QString store;
  {
    TaskManager first(db);
    first.set_source_catalog(&catalog);
    auto* t = new DownloadTask(QString(), "重启");
    t->set_params(params("重启", {{"测试图层", tpl("/slow"), ""}}, kCity));
    store = *t->get_cache_path();
    // add_task also starts the job; no start() is called here. Jobs given to a manager are kept
    // out of `jobs`, so TearDown does not delete them.
    id = first.add_task(t);
    ASSERT_TRUE(wait_for([&] { return t->progress_data().get_int("download_current") >= 60; }));
    first.pause_task(id);
  }  // the program ends with the job paused
  std::set<std::tuple<int, int, int>> had;
  {
    // Reads the store between the two managers, when no job has it open, and closes it before the
    // second one loads the job.
    TileCache probe(store);
    for (const Tile& tile : all)
      if (probe.tile_exists(tile.z, tile.x, tile.y)) had.insert({tile.z, tile.x, tile.y});
    probe.close();
  }
  // At least the 60 tiles counted before the pause must be on disk after the shutdown, even if
  // they did not fill a batch.
  EXPECT_GE(had.size(), 60u);

  TaskManager second(db);
  second.set_source_catalog(&catalog);
  BaseTask* t = second.get_task(id);
  ASSERT_TRUE(t);
  // The job was paused when the first manager went away and comes back as INTERRUPTED; it waits
  // for recover_task and does not run by itself.
  EXPECT_EQ(t->status(), TaskStatus::INTERRUPTED);
  second.recover_task(id);
  ASSERT_TRUE(wait_for([&] { return ended(t); }));
  EXPECT_EQ(t->status(), TaskStatus::COMPLETED);
  auto* d = qobject_cast<DownloadTask*>(t);
  EXPECT_EQ(d->cache()->get_tile_count(), qint64(all.size()));
  // Tiles stored in the first run must have one request over both runs. Other tiles are left out,
  // because one may have been asked for and lost at the shutdown.
  for (const auto& [z, x, y] : had) {
    const std::string path = "/slow/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
    EXPECT_EQ(svc.count(path), 1) << path;
  }
}

// A restart replaces the job: the old id is gone, a new one takes its place, and the store at the
// same path is built anew.
TEST_F(DownloadTaskTest, RestartGivesANewJobWithAFreshStore) {
  svc.on_fn("/t/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)); });
  TaskManager mgr(dir.filePath("tasks.db"));
  mgr.set_source_catalog(&catalog);
  auto* t = new DownloadTask(QString(), "重下");
  t->set_params(params("重下", {{"测试图层", tpl("/t"), ""}}, kOneTile));
  const QString old_id = mgr.add_task(t);
  ASSERT_TRUE(wait_for([&] { return ended(t); }));
  const QString store = *t->get_cache_path();

  // The new id is returned, or an empty string if the restart failed, as the end of this test
  // shows.
  const QString new_id = mgr.restart_task(old_id);
  ASSERT_FALSE(new_id.isEmpty());
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(mgr.get_task(old_id), nullptr);
  auto* fresh = qobject_cast<DownloadTask*>(mgr.get_task(new_id));
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(wait_for([&] { return ended(fresh); }));
  EXPECT_EQ(fresh->status(), TaskStatus::COMPLETED);
  EXPECT_EQ(*fresh->get_cache_path(), store);
  EXPECT_EQ(svc.count("/t/0/0/0.png"), 2);  // the old tile was not reused

  // A store that cannot be deleted fails the restart; the job stays as it was.
  fresh->close_cache();
  ASSERT_TRUE(QFile::remove(store));
  // Side files that SQLite may keep next to a database in write-ahead mode. They need not exist,
  // so the result is not checked.
  QFile::remove(store + "-wal");
  QFile::remove(store + "-shm");
  // A directory with an entry in it now sits where the store file should be. It cannot be removed
  // as a file, so the restart has to give up.
  ASSERT_TRUE(QDir().mkpath(store + "/blocker"));
  EXPECT_TRUE(mgr.restart_task(new_id).isEmpty());
  EXPECT_EQ(mgr.get_task(new_id), fresh);
}

// A region at zoom 20 holding over 2^31 tiles: its counts reach the job's and the manager's
// receivers, the progress record and the export progress whole.
TEST_F(DownloadTaskTest, CountsAbove2To31ReachEveryReceiver) {
  svc.on_fn("/big/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)); });
  const Box huge{20, 20, 20.0, 35.0, 100.0, 118.0};
  const qint64 total = get_tile_list_rect(huge.zmin, huge.zmax, huge.min_lat, huge.max_lat, huge.min_lon, huge.max_lon).total();
  // 2^31 is 2,147,483,648, one more than a signed 32-bit int can hold. If the box gave fewer
  // tiles, the test would pass without testing wide counts.
  ASSERT_GT(total, qint64(1) << 31);
  TaskManager mgr(dir.filePath("tasks.db"));
  mgr.set_source_catalog(&catalog);
  auto* t = new DownloadTask(QString(), "大区域");
  ordered_json p = params("大区域", {{"测试图层", tpl("/big"), ""}}, huge);
  // With a single thread the tiles are counted one after the other, so the first progress signal
  // can be expected to say 1.
  p["threads"] = 1;
  t->set_params(p);
  // Both spies are attached before add_task, since that call starts the job and the first signals
  // would otherwise be missed.
  QSignalSpy from_job(t, &BaseTask::progress_updated);
  QSignalSpy from_manager(&mgr, &TaskManager::job_progress_updated);
  const QString id = mgr.add_task(t);
  ASSERT_TRUE(wait_for([&] { return from_manager.count() >= 3; }));
  // Three signals are enough. The region is far too large to fetch, so the job is stopped and
  // waited for before its record is read.
  mgr.stop_task(id);
  ASSERT_TRUE(wait_for([&] { return ended(t); }));
  // The same three arguments are expected from the job and from the manager: id, current and
  // total. Reading them as qint64 shows whether the total came through whole.
  for (QSignalSpy* spy : {&from_job, &from_manager}) {
    ASSERT_GE(spy->count(), 3);
    EXPECT_EQ(spy->at(0).at(0).toString(), id);
    EXPECT_EQ(spy->at(0).at(1).value<qint64>(), 1);
    EXPECT_EQ(spy->at(0).at(2).value<qint64>(), total);
  }
  EXPECT_EQ(t->progress_data().get_int("total"), total);
  EXPECT_EQ(t->progress_data().get_int("download_total"), total);

  // Leaves one hundredth open, rounded down. For a total of 2,500,000,050 that is 25,000,000 left
  // and 2,475,000,050 done, which is 99 percent and not completed. Both numbers are above the
  // 32-bit range.
  t->update_export_progress(total - total / 100, total);
  const auto [current, of, percent, completed] = t->get_export_progress();
  EXPECT_EQ(current, total - total / 100);
  EXPECT_EQ(of, total);
  EXPECT_EQ(percent, 99);
  EXPECT_FALSE(completed);
}

// Removal has to be synchronous: once it returns, no thread of the job may still send requests.
// `t` must not be used after that call.
TEST_F(DownloadTaskTest, RemovingARunningJobStopsItAndWaits) {
  svc.on_fn("/slow/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, tile_body(r.path)).delay(20); });
  TaskManager mgr(dir.filePath("tasks.db"));
  mgr.set_source_catalog(&catalog);
  auto* t = new DownloadTask(QString(), "删除");
  t->set_params(params("删除", {{"测试图层", tpl("/slow"), ""}}, kCity));
  const QString id = mgr.add_task(t);
  ASSERT_TRUE(wait_for([&] { return t->progress_data().get_int("download_current") >= 10; }));
  mgr.remove_task(id);  // returns once the job's threads have ended
  EXPECT_EQ(mgr.get_task(id), nullptr);
  EXPECT_EQ(mgr.slots_in_use(), 0);
  const int after = svc.count();
  // Ten times the 20 ms an answer takes, so a thread still at work would raise the count in this
  // time.
  QThread::msleep(200);
  EXPECT_EQ(svc.count(), after);
}

// Each of these jobs fails with its own message before any tile is fetched, unlike missing tiles,
// which leave a job completed.
TEST_F(DownloadTaskTest, RunFailuresBeforeFetching) {
  // Built without job(), because set_params must not be called: without parameters there is no
  // store to write to.
  auto no_store = new DownloadTask(QString(), "无库");
  jobs.emplace_back(no_store);
  no_store->set_source_catalog(&catalog);
  EXPECT_EQ(run(no_store), QStringLiteral("failed:缓存未初始化"));

  DownloadTask* no_catalog = job(params("无目录", {{"测试图层", tpl("/t"), ""}}, kOneTile));
  no_catalog->set_source_catalog(nullptr);
  EXPECT_EQ(run(no_catalog), QStringLiteral("failed:地图服务未初始化，无法下载"));

  ordered_json p = params("无瓦片", {{"测试图层", tpl("/t"), ""}}, kOneTile);
  // A lowest zoom above the highest gives an empty tile list, which counts as a failure and not as
  // a finished job.
  p["min_zoom"] = 3;
  p["max_zoom"] = 2;
  EXPECT_EQ(run(job(p)), QStringLiteral("failed:没有需要下载的瓦片"));

  // "x1" is not a number, so the layers cannot be put in order. The wording of the message is left
  // open; just the failure is checked.
  ordered_json bad_turn = params("坏序", {{"a", tpl("/a"), "x1"}, {"b", tpl("/b"), "02"}}, kOneTile);
  EXPECT_TRUE(run(job(bad_turn)).startsWith("failed:"));

  ordered_json missing = params("缺字段", {{"测试图层", tpl("/t"), ""}}, kOneTile);
  // A missing field is met when the parameters are set. set_params keeps the error and leaves the
  // job without a store, and starting it later reports that first error instead of the general one
  // about a missing store.
  missing.erase("min_lat");
  DownloadTask* m = job(missing);
  EXPECT_FALSE(m->cache());
  EXPECT_TRUE(m->error_message().startsWith(QStringLiteral("数据库初始化失败: ")));
  EXPECT_EQ(run(m), QStringLiteral("failed:") + m->error_message());
}

TEST(DownloadStore, NameAndMetadata) {
  const std::vector<std::pair<QString, QString>> names = {
      {"北京:市/区*?", "北京市区.db"}, {"  a<b>|\"c\\  ", "abc.db"}, {"///", "task.db"}, {"", "task.db"}};
  for (const auto& [in, out] : names) EXPECT_EQ(DownloadTask::cache_file_name(in), out) << in.toStdString();

  // Declared before the job, so the job and its open store are gone before the directory is
  // deleted.
  QTemporaryDir dir;
  DownloadTask t(QString(), "元数据");
  ordered_json p = ordered_json::object();
  p["task_name"] = "元数据";
  p["save_path"] = dir.filePath("a/b").toStdString();
  p["map_sources"] = ordered_json::array({{{"name", "影像"}, {"url_template", "http://h/{z}"}, {"crs", "WGS84"}}});
  p["min_zoom"] = 1;
  p["max_zoom"] = 5;
  p["min_lat"] = 39.9;
  p["max_lat"] = 40.0;
  // A whole number on purpose, beside a maximum with a fraction: the metadata must keep them
  // apart, as "116" here and "40.0" for a value given as 40.0.
  p["min_lon"] = 116;
  p["max_lon"] = 116.5;
  // One polygon of three points, each written as latitude, then longitude.
  p["polygons"] = ordered_json::array({ordered_json::array({{39.9, 116.0}, {40.0, 116.5}, {39.95, 116.2}})});
  p["enable_crop"] = true;
  t.set_params(p);
  ASSERT_TRUE(t.cache());
  EXPECT_EQ(*t.get_cache_path(), dir.filePath("a/b/元数据.db"));
  const auto md = t.cache()->get_all_metadata();
  EXPECT_EQ(md.value("map_sources"),
            "[{\"name\": \"\\u5f71\\u50cf\", \"url_template\": \"http://h/{z}\", \"crs\": \"WGS84\"}]");
  EXPECT_EQ(md.value("min_zoom"), "1");
  EXPECT_EQ(md.value("max_lat"), "40.0");
  EXPECT_EQ(md.value("min_lat"), "39.9");
  EXPECT_EQ(md.value("min_lon"), "116");
  EXPECT_EQ(md.value("polygons"), "[[[39.9, 116.0], [40.0, 116.5], [39.95, 116.2]]]");
  EXPECT_EQ(md.value("enable_crop"), "True");

  // Loading the job back takes the store's description over the saved parameters.
  TaskRecord rec = t.to_dict();
  // These saved parameters contradict the store on two points, cropping off and no polygons, so
  // the checks below can tell which of the two was used.
  ordered_json saved = p;
  saved["enable_crop"] = false;
  saved["polygons"] = nullptr;
  JsonStyle utf8;
  utf8.ascii_only = false;
  rec.params = QString::fromStdString(dump_json(saved, utf8));
  std::unique_ptr<DownloadTask> back(DownloadTask::from_dict(rec));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->cache());
  EXPECT_EQ(back->params()["enable_crop"], true);
  EXPECT_EQ(back->params()["polygons"].size(), 1u);
  EXPECT_EQ(back->task_id(), t.task_id());
  EXPECT_EQ(back->to_dict().created_time, rec.created_time);

  // Parameters that are not valid JSON give a null result and no half-built job, so callers have
  // to check the pointer.
  TaskRecord broken = rec;
  broken.params = "{oops";
  EXPECT_EQ(DownloadTask::from_dict(broken), nullptr);
}
