// The folder tile fetcher against a fake tile service: files written, existing files kept,
// failures counted, its signals, and a stop.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>

#include "core/jobs/tile_downloader.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "utils/settings.h"

using namespace velmar;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;

namespace {

// Records every signal of one fetcher; signals come from its thread.
struct Recorder {
  // Direct connections run these lambdas in the thread that emits, so each one takes the mutex
  // before it touches a container. They capture this, so the recorder must stay alive and in place
  // for as long as the fetcher can emit; the tests wait for the thread to end before the recorder
  // goes out of scope.
  explicit Recorder(TileDownloader* d) {
    QObject::connect(
        d, &TileDownloader::progress_signal, d,
        [this](int done, int total, int ok, int failed) {
          QMutexLocker l(&m);
          progress.push_back({done, total, ok, failed});
        },
        Qt::DirectConnection);
    QObject::connect(
        d, &TileDownloader::message_signal, d,
        [this](const QString& msg) {
          QMutexLocker l(&m);
          messages << msg;
        },
        Qt::DirectConnection);
    QObject::connect(
        d, &TileDownloader::finished_signal, d,
        [this](bool ok, const QString& msg) {
          QMutexLocker l(&m);
          finished.push_back({ok, msg});
        },
        Qt::DirectConnection);
  }
  // Guards the three containers while the thread runs. After a successful wait() nothing emits any
  // more, and the tests read them without it.
  QMutex m;
  // One entry per signal, in the order done, total, ok, failed.
  std::vector<std::tuple<int, int, int, int>> progress;
  QStringList messages;
  std::vector<std::pair<bool, QString>> finished;
};

// The marker text keeps a file that cannot be opened apart from an empty one in a failed
// comparison.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class TileDownloaderTest : public ::testing::Test {
 protected:
  // A short pause between attempts keeps the retried 503 from slowing the suite. Overrides outlive
  // a fixture, hence the clearing in TearDown.
  void SetUp() override { settings::set_override("download/retry_backoff_s", 0.01); }
  void TearDown() override { settings::clear_overrides(); }
  // TileInfo takes x, y, z while this helper takes z, x, y: tile(3, 1, 2, "/a") is stored as {1,
  // 2, 3, ...} and goes to out/3/1/2.png.
  TileInfo tile(int z, int x, int y, const std::string& path) {
    return TileInfo{x, y, z, svc.url(QString::fromStdString(path)),
                    dir.filePath(QStringLiteral("out/%1/%2/%3.png").arg(z).arg(x).arg(y))};
  }
  QTemporaryDir dir;
  FakeHttpService svc;
};

}  // namespace

// No tiles are set, so the run reports failure with the same text in both signals and never
// reports progress.
TEST_F(TileDownloaderTest, AnEmptyListEndsAtOnce) {
  TileDownloader d;
  Recorder rec(&d);
  d.start();
  ASSERT_TRUE(d.wait(30000));
  EXPECT_EQ(rec.messages, QStringList{QStringLiteral("没有需要下载的瓦片")});
  ASSERT_EQ(rec.finished.size(), 1u);
  EXPECT_EQ(rec.finished[0], std::make_pair(false, QStringLiteral("没有需要下载的瓦片")));
  EXPECT_TRUE(rec.progress.empty());
}

TEST_F(TileDownloaderTest, FetchesIntoFilesKeepsExistingOnesAndCountsFailures) {
  svc.on("/a", FakeAnswer(200, {}, "tile a"));
  svc.on("/missing", FakeAnswer(404, {}, "no"));
  // The first request gets the 503 and the second the tile, so a count of exactly 2 shows one
  // retry.
  svc.on_sequence("/busy", {FakeAnswer(503), FakeAnswer(200, {}, "tile busy")});
  svc.on("/kept", FakeAnswer(200, {}, "new bytes"));
  const QList<TileInfo> tiles = {tile(3, 1, 2, "/a"), tile(3, 1, 3, "/missing"), tile(4, 5, 6, "/busy"),
                                 tile(5, 0, 0, "/kept")};
  // QFile does not create folders, so the one for the existing tile is made here.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("out/5/0")));
  {
    // The inner scope closes the file, which flushes the old bytes before the fetcher looks at it.
    QFile f(tiles[3].filepath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old bytes");
  }
  TileDownloader d;
  d.max_workers = 2;
  d.set_tiles(tiles);
  Recorder rec(&d);
  d.start();
  ASSERT_TRUE(d.wait(30000));

  EXPECT_EQ(read_file(tiles[0].filepath), "tile a");  // its folder was made
  EXPECT_FALSE(QFile::exists(tiles[1].filepath));
  EXPECT_EQ(read_file(tiles[2].filepath), "tile busy");  // after one retry
  EXPECT_EQ(read_file(tiles[3].filepath), "old bytes");
  // An existing file is not even asked for, yet it counts as ok: /a, /busy and /kept make the 3.
  EXPECT_EQ(svc.count("/kept"), 0);
  EXPECT_EQ(svc.count("/busy"), 2);
  const auto reqs = svc.requests("/a");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");

  // One signal per tile, whether fetched, kept or failed; the retry adds none. The done count
  // rises by one each time although two workers run.
  ASSERT_EQ(rec.progress.size(), 4u);
  for (size_t i = 0; i < rec.progress.size(); ++i) {
    EXPECT_EQ(std::get<0>(rec.progress[i]), int(i) + 1);
    EXPECT_EQ(std::get<1>(rec.progress[i]), 4);
  }
  EXPECT_EQ(rec.progress.back(), std::make_tuple(4, 4, 3, 1));
  ASSERT_EQ(rec.finished.size(), 1u);
  // Single failed tiles do not make the run a failure.
  EXPECT_EQ(rec.finished[0], std::make_pair(true, QStringLiteral("下载完成！成功: 3, 失败: 1")));
  EXPECT_FALSE(d.is_running);
}

// A tile larger than the cap (16 MiB unless set) fails while it streams in and leaves no file.
TEST_F(TileDownloaderTest, ATileAboveTheSizeCapFailsAndIsNotWritten) {
  // 20 MiB lies above the default cap and the 15 MiB of /fine below it, so the two sizes bracket
  // the limit.
  svc.on("/huge", FakeAnswer(200, {}, std::string(20 << 20, 'h')));
  svc.on("/endless", FakeAnswer(200, {}, std::string(1 << 20, 'e')).endless(20));
  svc.on("/fine", FakeAnswer(200, {}, std::string(15 << 20, 'f')));
  const QList<TileInfo> tiles = {tile(3, 0, 0, "/huge"), tile(3, 0, 1, "/endless"), tile(3, 0, 2, "/fine")};
  TileDownloader d;
  // Long enough that only the cap can end the endless answer, and a 15 MiB tile arrives on a busy machine.
  d.timeout = 30;
  d.set_tiles(tiles);
  Recorder rec(&d);
  d.start();
  ASSERT_TRUE(d.wait(120000));
  EXPECT_FALSE(QFile::exists(tiles[0].filepath));
  EXPECT_FALSE(QFile::exists(tiles[1].filepath));
  EXPECT_EQ(QFileInfo(tiles[2].filepath).size(), 15 << 20);
  EXPECT_EQ(svc.count("/huge"), 1);  // no retry of an answer that is too large
  ASSERT_EQ(rec.finished.size(), 1u);
  EXPECT_EQ(rec.finished[0], std::make_pair(true, QStringLiteral("下载完成！成功: 1, 失败: 2")));
}

TEST_F(TileDownloaderTest, StopEndsAfterTheNextResult) {
  // The delay keeps the 400 tiles from being finished before the stop arrives.
  svc.on_fn("/slow/*", [](const FakeRequest&) { return FakeAnswer(200, {}, "slow tile").delay(20); });
  QList<TileInfo> tiles;
  for (int i = 0; i < 400; ++i) tiles.push_back(tile(10, i, 0, "/slow/" + std::to_string(i)));
  TileDownloader d;
  d.max_workers = 4;
  d.set_tiles(tiles);
  Recorder rec(&d);
  d.start();
  // Stopping only after five results shows that the run was under way. The thread is still
  // emitting here, so the size is read under the lock.
  ASSERT_TRUE(velmar::test::wait_for([&] {
    QMutexLocker l(&rec.m);
    return rec.progress.size() >= 5;
  }));
  d.stop();
  ASSERT_TRUE(d.wait(30000));
  EXPECT_LT(svc.count(), 400);
  EXPECT_LT(rec.progress.size(), 400u);
  ASSERT_EQ(rec.finished.size(), 1u);
  // A stop is no success: the tiles left over were never fetched.
  EXPECT_FALSE(rec.finished[0].first);
  // Only the start of the text is compared, as the rest can vary with how many tiles were done by
  // then.
  EXPECT_TRUE(rec.finished[0].second.startsWith(QStringLiteral("下载已停止！")))
      << rec.finished[0].second.toStdString();
  EXPECT_FALSE(d.is_running);
}
