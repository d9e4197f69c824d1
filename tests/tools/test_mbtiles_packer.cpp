/*
 * Packs small folders of z/x/y tile images into SQLite MBTiles files with ConvertWorker and checks
 * the rows, metadata and signals that come out. Most cases run the worker on the calling thread
 * through run_job and then read the file back through Db. The two cases about pausing move the
 * worker to a QThread, pause it before that thread starts and take the appearance of the output
 * file as the sign that packing has begun. From then on the test thread calls resume or stop
 * directly, because run is still busy on the other thread.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/sqlite_read_only.h"
#include "support/wait_for.h"
#include "tile_fixtures.h"
#include "tools/mbtiles_packer.h"

using namespace velmar;
using velmar::packer::ConvertWorker;

namespace {

struct Outcome {
  bool ok = false;
  QString message;
  int progress_steps = 0;
  int last_handled = 0;
};

// Connects first and then calls run, which does the whole job on the calling thread, so out is
// complete on return. The slots hold references to the local out and stay connected, so a worker
// must not emit again afterwards.
Outcome run_job(ConvertWorker& w) {
  Outcome out;
  QObject::connect(&w, &ConvertWorker::progress_signal, [&](int handled, int) {
    ++out.progress_steps;
    out.last_handled = handled;
  });
  QObject::connect(&w, &ConvertWorker::finished_signal, [&](bool ok, const QString& m) {
    out.ok = ok;
    out.message = m;
  });
  w.run();
  return out;
}

// Opened read-only, so a missing file is an error instead of being created empty. The destructor
// closes the handle, so an instance must not be copied.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const QString& path) { sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr); }
  ~Db() { sqlite3_close(db); }
  // Gives the first column of the first row as text, which is why numbers are compared with
  // strings such as "0". No row, a NULL value and a statement that fails to prepare all give an
  // empty string. The text is copied into out before finalize frees it.
  QString text(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    QString out;
    if (sqlite3_step(st) == SQLITE_ROW) out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
  // The name is pasted between single quotes, so it must not contain one itself. The temporary
  // byte array lives until text has returned.
  QString meta(const QString& name) {
    return text(QStringLiteral("SELECT value FROM metadata WHERE name='%1'").arg(name).toUtf8().constData());
  }
};

TEST(Packer, ListsOnlyZoomColumnRowFiles) {
  QTemporaryDir dir;
  const QString r = dir.path();
  // Only the first three names count. The rest fail on the extension, a part that is not a number,
  // or a depth other than three; 005 reads as row 5 and PNG comes back in lower case.
  for (const char* name : {"3/2/5.PNG", "3/2/005.jpg", "3/2/7.jpeg", "3/2/a.png", "3/2/5.webp", "3/9.png",
                           "3/2/1/4.png", "x/2/1.png", "3/y/1.png"})
    write_bytes(r + "/" + name, "data");
  ConvertWorker w(r, dir.filePath("out.mbtiles"));
  auto tiles = w.scan_files();
  std::vector<std::tuple<int, int, int, QString>> got;
  for (const auto& t : tiles) got.emplace_back(t.z, t.x, t.y, t.ext);
  // Sorted before comparing, so the test does not depend on the order in which the folder is
  // listed.
  std::sort(got.begin(), got.end());
  const std::vector<std::tuple<int, int, int, QString>> expect = {
      {3, 2, 5, "jpg"}, {3, 2, 5, "png"}, {3, 2, 7, "jpeg"}};
  EXPECT_EQ(got, expect);
}

TEST(Packer, SingleWorldTileGivesTheFullBoundsAndAStandaloneFile) {
  QTemporaryDir dir;
  write_tile(dir.filePath("tiles"), 0, 0, 0, solid_tile(Qt::red));
  // The folder "nested" is not made here, so the worker has to create it.
  const QString out = dir.filePath("nested/out.mbtiles");
  ConvertWorker w(dir.filePath("tiles"), out);
  const Outcome o = run_job(w);
  ASSERT_TRUE(o.ok) << o.message.toStdString();
  EXPECT_EQ(o.message, "转换完成，共 1 个瓦片");
  // Complete in itself: no -wal file left beside it.
  EXPECT_FALSE(QFileInfo::exists(out + "-wal"));
  // Opens anywhere read-only: the finished file is back on a rollback journal.
  velmar::testing_sqlite::expect_portable_mbtiles(out, 1);
  Db db(out);
  EXPECT_EQ(db.text("SELECT tile_row FROM tiles"), "0");
  // Compared inside SQL, which yields 1 or 0, so the way a double is printed cannot affect the
  // check.
  EXPECT_EQ(db.text("SELECT resolution = 156543.0339296875 FROM tiles"), "1");
  EXPECT_EQ(db.meta("bounds"), "-180.0,-85.0511287798066,180.0,85.0511287798066");
  EXPECT_EQ(db.meta("center"), "0.0,0.0,0");
  EXPECT_EQ(db.meta("format"), "png");
  EXPECT_EQ(db.meta("tile width"), "256");
  EXPECT_EQ(db.meta("crs wkid"), "3857");
  EXPECT_EQ(db.text("SELECT count(*) FROM metadata"), "15");
  EXPECT_EQ(db.meta("crs wkt").size(), 1005);

  // GDAL reads it as a georeferenced raster.
  QProcess gdalinfo;
  // Needs the gdalinfo program on the path: if it cannot be started, waitForFinished returns false
  // and the test ends here.
  gdalinfo.start("gdalinfo", {out});
  ASSERT_TRUE(gdalinfo.waitForFinished(60000));
  const QString info = QString::fromUtf8(gdalinfo.readAllStandardOutput());
  EXPECT_TRUE(info.contains("Driver: MBTiles")) << info.toStdString();
  EXPECT_TRUE(info.contains("Pseudo-Mercator") || info.contains("3857")) << info.toStdString();
}

TEST(Packer, RowsFlipZoomRangeAndUserValues) {
  QTemporaryDir dir;
  const QString tiles = dir.filePath("tiles");
  write_tile(tiles, 3, 2, 1, solid_tile(Qt::blue));
  write_tile(tiles, 5, 10, 12, solid_tile(Qt::green));
  {
    ConvertWorker w(tiles, dir.filePath("a.mbtiles"));
    ASSERT_TRUE(run_job(w).ok);
    Db db(dir.filePath("a.mbtiles"));
    // MBTiles counts rows from the south, so at zoom 3 row 1 becomes 2^3 - 1 - 1 = 6.
    EXPECT_EQ(db.text("SELECT tile_row FROM tiles WHERE zoom_level=3"), "6");
    EXPECT_EQ(db.meta("minzoom"), "3");
    EXPECT_EQ(db.meta("maxzoom"), "5");
    EXPECT_TRUE(db.meta("center").endsWith(",5"));
  }
  {
    // A given box and centre replace the computed ones, centre zoom 4 included, while minzoom and
    // maxzoom still come from the tiles.
    ConvertWorker w(tiles, dir.filePath("b.mbtiles"), LonLatBox{116, 39, 117, 40}, MapCenter{116.5, 39.5, 4});
    ASSERT_TRUE(run_job(w).ok);
    Db db(dir.filePath("b.mbtiles"));
    EXPECT_EQ(db.meta("bounds"), "116.0,39.0,117.0,40.0");
    EXPECT_EQ(db.meta("center"), "116.5,39.5,4");
    EXPECT_EQ(db.meta("minzoom"), "3");
    EXPECT_EQ(db.meta("maxzoom"), "5");
  }
}

TEST(Packer, UnreadableFileCountsAsHandledAndDuplicatesStoreOnce) {
  QTemporaryDir dir;
  const QString tiles = dir.filePath("tiles");
  for (int y = 0; y < 999; ++y) write_bytes(QStringLiteral("%1/10/3/%2.png").arg(tiles).arg(y), QByteArray("t") + QByteArray::number(y));
  QFile::link(dir.filePath("missing"), tiles + "/10/3/999.png");  // cannot be read
  write_bytes(tiles + "/10/4/1.png", "p");
  write_bytes(tiles + "/10/4/1.jpg", "j");  // same tile twice: one row
  ConvertWorker w(tiles, dir.filePath("out.mbtiles"));
  const Outcome o = run_job(w);
  ASSERT_TRUE(o.ok) << o.message.toStdString();
  // 999 plain tiles, the dangling link and the two files for 10/4/1 make 1002 files handled. The
  // link gives no row and the pair gives one, hence the 1000 rows below.
  EXPECT_EQ(o.progress_steps, 1002);
  EXPECT_EQ(o.last_handled, 1002);
  Db db(dir.filePath("out.mbtiles"));
  EXPECT_EQ(db.text("SELECT count(*) FROM tiles"), "1000");
  // Row 1023-7 is y = 7 after the flip at zoom 10, so this also shows that data and position stay
  // together.
  EXPECT_EQ(db.text("SELECT tile_data FROM tiles WHERE zoom_level=10 AND tile_column=3 AND tile_row=1023-7"), "t7");
}

// The writer stalls while the readers have more tiles than the result queue holds: readers wait
// and retry, and every tile must still arrive whole.
TEST(Packer, SlowWriterLosesNoTileData) {
  QTemporaryDir dir;
  const QString tiles = dir.filePath("tiles");
  // 300 tiles more than the result queue can hold, so the readers are bound to find it full during
  // the stall.
  const int count = packer::MAX_RESULT_QUEUE_SIZE + 300;
  for (int n = 0; n < count; ++n)
    write_bytes(QStringLiteral("%1/9/%2/%3.png").arg(tiles).arg(n / 100).arg(n % 100), QByteArray(100 + n % 50, char('a' + n % 26)));
  ConvertWorker w(tiles, dir.filePath("out.mbtiles"));
  // The slot runs directly in the emitting thread, so sleeping in it holds up the emitter for 1.5
  // seconds after the first tile.
  QObject::connect(&w, &ConvertWorker::progress_signal, [&](int handled, int) {
    if (handled == 1) QThread::msleep(1500);
  });
  const Outcome o = run_job(w);
  ASSERT_TRUE(o.ok) << o.message.toStdString();
  Db db(dir.filePath("out.mbtiles"));
  EXPECT_EQ(db.text("SELECT count(*) FROM tiles").toInt(), count);
  // Each tile holds 100 + n % 50 copies of one letter; sum up what was stored against that.
  qint64 expected = 0;
  // The lengths vary from 100 to 149 bytes, so a tile cut short or stored empty changes the sum
  // even when the row count is right.
  for (int n = 0; n < count; ++n) expected += 100 + n % 50;
  EXPECT_EQ(db.text("SELECT sum(length(tile_data)) FROM tiles").toLongLong(), expected);
  EXPECT_EQ(db.text("SELECT count(*) FROM tiles WHERE tile_data = zeroblob(0) OR tile_data IS NULL").toInt(), 0);
}

// A paused packer touches no tile: none is handled and none is even opened. The FIFO tiles
// tell the second: their writing end opens only once a reader holds them, and they keep the job
// from ending before the test feeds them, so the pause cannot pass unnoticed. Resumed, every
// tile is packed.
TEST(Packer, PauseHoldsEveryTileUntilResumed) {
  QTemporaryDir dir;
  const QString tiles = dir.filePath("tiles");
  const int plain = 300;
  for (int y = 0; y < plain; ++y) write_bytes(QStringLiteral("%1/10/3/%2.png").arg(tiles).arg(y), "plain");
  QStringList fifos;
  QDir().mkpath(tiles + "/10/4");
  // Two more FIFOs than reader threads: even with every reader blocked in one, some are still
  // waiting, so the test has to go on feeding until the job ends.
  for (int y = 0; y < packer::WORKER_THREADS + 2; ++y) {
    fifos << QStringLiteral("%1/10/4/%2.png").arg(tiles).arg(y);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifos.last()).constData(), 0600), 0);
  }
  // Writes its own path into each FIFO a reader holds open; how many it fed.
  QStringList fed;
  // Opening the writing end without blocking succeeds only while a reader holds the FIFO, so the
  // open itself is the probe. Files already fed are skipped, so each one gets its path once.
  const auto feed_held_fifos = [&] {
    int n = 0;
    for (const QString& f : fifos) {
      if (fed.contains(f)) continue;
      const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // ENXIO: no reader has it open
      const QByteArray data = f.toUtf8();
      // The path is short enough to go into the empty pipe in one write. Closing the descriptor
      // afterwards gives the reader its end of file.
      EXPECT_EQ(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
      ::close(fd);
      fed << f;
      ++n;
    }
    return n;
  };

  const QString out = dir.filePath("out.mbtiles");
  ConvertWorker w(tiles, out);
  // Atomic because the direct connections below set them on the worker's thread while the test
  // thread polls them.
  std::atomic<int> handled{0};
  std::atomic<bool> finished{false};
  Outcome o;
  QObject::connect(
      &w, &ConvertWorker::progress_signal, &w, [&](int h, int) { handled = h; }, Qt::DirectConnection);
  QObject::connect(
      &w, &ConvertWorker::finished_signal, &w,
      [&](bool ok, const QString& m) {
        o.ok = ok;
        o.message = m;
        // Set last, so o is already filled in when the test thread sees the flag.
        finished = true;
      },
      Qt::DirectConnection);
  QThread thread;
  w.moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, &w, &ConvertWorker::run);
  // Paused before the thread starts, which leaves no moment in which a tile could be taken.
  w.pause();
  thread.start();
  // The packing has begun (its output is open) and stays held: nothing is read or handled.
  ASSERT_TRUE(velmar::test::wait_for([&] { return QFileInfo::exists(out); }));
  int fed_while_paused = 0;
  // The wait is meant to time out: for two seconds no tile may be handled, no FIFO may find a
  // reader and the job may not end.
  EXPECT_FALSE(velmar::test::wait_for(
      [&] {
        fed_while_paused += feed_held_fifos();
        return handled > 0 || fed_while_paused > 0 || finished;
      },
      2000));
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(fed_while_paused, 0);
  EXPECT_FALSE(finished);

  w.resume();
  // Feeding is repeated on each poll, since a reader can reach a further FIFO only after the one
  // it was blocked in has been fed.
  EXPECT_TRUE(velmar::test::wait_for(
      [&] {
        feed_held_fifos();
        return bool(finished);
      },
      60000));
  thread.quit();
  ASSERT_TRUE(thread.wait(20000));
  ASSERT_TRUE(o.ok) << o.message.toStdString();
  EXPECT_EQ(handled, plain + fifos.size());
  Db db(out);
  EXPECT_EQ(db.text("SELECT count(*) FROM tiles").toInt(), plain + fifos.size());
  // Each FIFO tile holds what was written into it: its own path.
  EXPECT_EQ(db.text("SELECT count(*) FROM tiles WHERE zoom_level = 10 AND tile_column = 4 AND "
                    "CAST(tile_data AS TEXT) LIKE '%/10/4/%'")
                .toInt(),
            fifos.size());
}

TEST(Packer, NothingListedAndStopWhilePaused) {
  QTemporaryDir dir;
  {
    // The folder "empty" does not exist. The job must fail with its message and must not leave an
    // output file.
    ConvertWorker w(dir.filePath("empty"), dir.filePath("none.mbtiles"));
    const Outcome o = run_job(w);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "未找到任何瓦片文件");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.mbtiles")));
  }
  const QString tiles = dir.filePath("tiles");
  for (int y = 0; y < 300; ++y) write_bytes(QStringLiteral("%1/12/7/%2.png").arg(tiles).arg(y), "x");
  ConvertWorker w(tiles, dir.filePath("stopped.mbtiles"));
  w.pause();
  // ok starts out false, so it is the message checked at the end that proves the finished signal
  // arrived.
  Outcome o;
  QObject::connect(&w, &ConvertWorker::finished_signal, &w, [&](bool ok, const QString& m) { o.ok = ok; o.message = m; },
                   Qt::DirectConnection);
  QThread thread;
  w.moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, &w, &ConvertWorker::run);
  thread.start();
  // Stopped while paused inside the packing: the output is open and the readers are held.
  ASSERT_TRUE(velmar::test::wait_for([&] { return QFileInfo::exists(dir.filePath("stopped.mbtiles")); }));
  // No resume follows, so stop alone has to release the held readers; otherwise the wait below
  // runs into its 20 seconds.
  w.stop();
  thread.quit();
  ASSERT_TRUE(thread.wait(20000));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "用户取消");
}

}  // namespace
