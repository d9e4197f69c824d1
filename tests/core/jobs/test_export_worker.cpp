// Tile export: the four layouts from a small store, image re-encoding, zoom filter, stop,
// adding to an existing MBTiles file, and GDAL and the sqlite3 shell reading what we wrote.
#include "core/jobs/export_worker.h"
#include "core/tiles/image_convert.h"
#include "core/store/mbtiles_writer.h"
#include "core/store/tile_cache.h"
#include "core/image_fixtures.h"
#include "support/sqlite_read_only.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

using namespace velmar;
namespace img = velmar::testing_images;

namespace {

// Gathers what one run reports so a test can check it afterwards. finished_count is kept because a
// run that reported its end twice with the same values would look no different in success and
// message.
struct Outcome {
  bool success = false;
  QString message;
  QList<QPair<qint64, qint64>> progress;
  int finished_count = 0;
};

// Calls run() directly, so the export happens on the calling thread and has ended when this
// returns. The lambdas are connected without a context object, so they run inside each emit and
// need no event loop. They refer to the local o, so a worker goes through here once and must emit
// nothing later.
Outcome run_export(ExportWorker& w) {
  Outcome o;
  QObject::connect(&w, &ExportWorker::progress, [&](qint64 d, qint64 t) { o.progress.append({d, t}); });
  QObject::connect(&w, &ExportWorker::finished, [&](bool ok, const QString& m) {
    o.success = ok;
    o.message = m;
    ++o.finished_count;
  });
  w.run();
  return o;
}

// Paths come back relative to root, so "3/2/1.png" and not the full path. They are sorted because
// QDirIterator promises no order. A root that does not exist gives an empty list, so tests can
// also use this where no folder may have been made.
QStringList files_below(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next().mid(root.size() + 1);
  out.sort();
  return out;
}

// A file that cannot be opened reads as empty, so a missing tile shows up as a failed comparison
// or a null image.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool with an argument list (no shell) and returns its standard output.
QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // waitForFinished also returns false when the program could not be started, so sqlite3 and
  // gdalinfo must be on the search path for the test that uses them to pass.
  EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Each test gets its own temporary folder and store, so it may add tiles or damage outputs without
// touching another test. The five tiles sit at zooms 1, 3 and 5, with 2 and 4 left empty, and mix
// PNG with JPEG so that one export meets both unchanged and re-encoded tiles.
class ExportTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString store;
  QByteArray opaque_png = img::png(256, 256, QColor(40, 120, 200));
  QByteArray half_clear_png;
  QByteArray jpeg_tile = img::jpeg(256, 256, QColor(200, 60, 30));

  void SetUp() override {
    // Columns 0 to 127 become opaque black and 128 to 255 stay clear. Qt::transparent is black
    // with alpha 0, so merely dropping the alpha channel would turn the right half black, which
    // the flattening test would notice.
    QImage half(256, 256, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 128; ++x) half.setPixelColor(x, y, QColor(0, 0, 0));
    half_clear_png = img::encode(half, "PNG");

    store = dir.path() + "/job/job.db";
    // An entry is zoom, column, row counted from the top, bytes and format. The cache is a local,
    // so its connection is closed before a worker opens the same store.
    TileCache cache(store);
    ASSERT_EQ(cache.put_tiles_batch({
                  {1, 0, 0, opaque_png, "png"},
                  {3, 2, 1, opaque_png, "png"},
                  {3, 3, 1, half_clear_png, "png"},
                  {3, 2, 2, jpeg_tile, "jpg"},
                  {5, 26, 12, jpeg_tile, "jpg"},
              }),
              5);
  }
  // Only builds the path. Nothing is created, so the worker has to make the folders itself.
  QString out(const QString& name) const { return dir.path() + "/out/" + name; }
};

// The same five tiles go through each layout. TMS counts rows from the bottom: row = 2^zoom - 1 -
// y, so 5/26/12 becomes 5/26/19 (31 - 12). ArcGIS puts the row before the column and writes both
// as eight hex digits: row 12 is R0000000c and column 26 is C0000001a.
TEST_F(ExportTest, FolderLayoutsPlaceTilesWhereReadersExpectThem) {
  struct Case {
    const char* layout;
    const char* image_format;
    // The order must match files_below. In the TMS rows 3/2/5 therefore comes before 3/2/6,
    // although it is the stored 3/2/2 and the other is 3/2/1.
    QStringList files;  // sorted
  };
  const Case cases[] = {
      {"xyz", "png", {"1/0/0.png", "3/2/1.png", "3/2/2.png", "3/3/1.png", "5/26/12.png"}},
      {"tms", "png", {"1/0/1.png", "3/2/5.png", "3/2/6.png", "3/3/6.png", "5/26/19.png"}},
      {"arcgis", "png",
       {"L01/R00000000/C00000000.png", "L03/R00000001/C00000002.png", "L03/R00000001/C00000003.png",
        "L03/R00000002/C00000002.png", "L05/R0000000c/C0000001a.png"}},
      {"xyz", "jpeg", {"1/0/0.jpg", "3/2/1.jpg", "3/2/2.jpg", "3/3/1.jpg", "5/26/12.jpg"}},
      {"tms", "jpg", {"1/0/1.jpg", "3/2/5.jpg", "3/2/6.jpg", "3/3/6.jpg", "5/26/19.jpg"}},
      {"arcgis", "bmp",
       {"L01/R00000000/C00000000.bmp", "L03/R00000001/C00000002.bmp", "L03/R00000001/C00000003.bmp",
        "L03/R00000002/C00000002.bmp", "L05/R0000000c/C0000001a.bmp"}},
      {"xyz", "gif", {"1/0/0.gif", "3/2/1.gif", "3/2/2.gif", "3/3/1.gif", "5/26/12.gif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.image_format);
    // One folder per case keeps the listings apart. The checks after the loop find their files by
    // this same name pattern.
    const QString root = out(QString("%1-%2").arg(c.layout, c.image_format));
    ExportWorker w(store, c.layout, root, std::nullopt, std::nullopt, c.image_format);
    const Outcome o = run_export(w);
    ASSERT_TRUE(o.success) << o.message.toStdString();
    EXPECT_EQ(o.finished_count, 1);
    EXPECT_TRUE(o.message.contains(QStringLiteral("共 5 个瓦片"))) << o.message.toStdString();
    EXPECT_EQ(files_below(root), c.files);
    // Every file holds the encoding its extension names.
    const QString want = normalize_image_format(c.image_format);
    for (const QString& f : c.files) {
      const QByteArray bytes = read_file(root + "/" + f);
      // The format is detected from the bytes, so a PNG merely renamed to .jpg would fail.
      // Normalizing the requested name lets "jpg" and "jpeg" expect the same result.
      EXPECT_EQ(detect_image_format(bytes), want) << f.toStdString();
      EXPECT_EQ(QImage::fromData(bytes).size(), QSize(256, 256)) << f.toStdString();
    }
  }
  // PNG tiles pass through unchanged; the stored JPEG is re-encoded for a PNG export.
  const QString xyz = out("xyz-png");
  EXPECT_EQ(read_file(xyz + "/3/2/1.png"), opaque_png);
  EXPECT_NE(read_file(xyz + "/3/2/2.png"), jpeg_tile);
  // PNG is lossless, so the re-encoded tile must decode to exactly the value the stored JPEG
  // decodes to, and no tolerance is needed.
  EXPECT_EQ(QImage::fromData(read_file(xyz + "/3/2/2.png")).pixelColor(100, 100).red(), QImage::fromData(jpeg_tile).pixelColor(100, 100).red());
  // A JPEG tile exported as JPEG keeps its bytes.
  EXPECT_EQ(read_file(out("xyz-jpeg") + "/3/2/2.jpg"), jpeg_tile);
}

// The formats here are written without partial transparency, so clear pixels need a background
// colour. Limiting the zoom to 3 still includes 3/3/1, the half-clear tile.
TEST_F(ExportTest, TransparencyBecomesWhiteInJpeg) {
  for (const char* format : {"jpeg", "bmp", "gif"}) {
    SCOPED_TRACE(format);
    const QString root = out(QString("flat-%1").arg(format));
    ExportWorker w(store, "xyz", root, 3, 3, format);
    ASSERT_TRUE(run_export(w).success);
    const QImage tile = QImage::fromData(read_file(root + "/3/3/1" + image_extension(format)));
    ASSERT_FALSE(tile.isNull());
    // x = 200 lies in the clear half and x = 20 in the black half, both far from the edge at 128
    // where JPEG mixes the two. The limits 245 and 10 leave room for lossy coding.
    const QColor clear = tile.pixelColor(200, 100), solid = tile.pixelColor(20, 100);
    EXPECT_GT(clear.red(), 245);
    EXPECT_GT(clear.green(), 245);
    EXPECT_GT(clear.blue(), 245);
    EXPECT_LT(solid.red(), 10);
  }
}

TEST_F(ExportTest, MBTilesFileReadByGdalAndTheSqliteShell) {
  const QString file = out("deep/new/folder/tiles.mbtiles");  // the folder is created
  ExportWorker w(store, "mbtiles", file, std::nullopt, std::nullopt, "jpg");
  const Outcome o = run_export(w);
  ASSERT_TRUE(o.success) << o.message.toStdString();
  EXPECT_EQ(o.message, QStringLiteral("MBTiles 导出成功，共 5 个瓦片，保存于 %1").arg(file));
  // Opens anywhere read-only: the finished file is back on a rollback journal.
  velmar::testing_sqlite::expect_portable_mbtiles(file, 5);

  {
    // The enclosing block closes this connection before the outside tools open the file. SQLiteCpp
    // opens read-only by default, so a missing file throws here and is not created by the check.
    SQLite::Database db(file.toStdString());
    SQLite::Statement rows(db, "SELECT zoom_level, tile_column, tile_row, resolution FROM tiles ORDER BY 1, 2, 3");
    QStringList got;
    while (rows.executeStep()) {
      got << QString("%1/%2/%3").arg(rows.getColumn(0).getInt()).arg(rows.getColumn(1).getInt()).arg(rows.getColumn(2).getInt());
      EXPECT_DOUBLE_EQ(rows.getColumn(3).getDouble(), resolution_for_zoom(rows.getColumn(0).getInt()));
    }
    // MBTiles rows count from the bottom as in TMS, so these are the same positions as in the
    // "tms" folder case.
    EXPECT_EQ(got, (QStringList{"1/0/1", "3/2/5", "3/2/6", "3/3/6", "5/26/19"}));
    SQLite::Statement meta(db, "SELECT name, value FROM metadata");
    QMap<QString, QString> m;
    while (meta.executeStep()) m[QString::fromStdString(meta.getColumn(0).getString())] = QString::fromStdString(meta.getColumn(1).getString());
    // The export asked for "jpg", but the metadata carries the normalized name.
    EXPECT_EQ(m.value("format"), "jpeg");
    EXPECT_EQ(m.value("minzoom"), "1");
    EXPECT_EQ(m.value("maxzoom"), "5");
    // The box is the union over all levels. Tile 1/0/0 gives west -180, the equator as south and
    // the northern limit; column 26 at zoom 5 gives east: 27 / 32 * 360 - 180 = 123.75.
    EXPECT_EQ(m.value("bounds"), "-180.0,0.0,123.75,85.0511287798066");
    // The centre is the middle of the bounds, (-180 + 123.75) / 2 = -28.125, followed by the
    // highest zoom.
    EXPECT_EQ(m.value("center"), "-28.125,42.5255643899033,5");
  }

  // The sqlite3 shell sees the schema and the 15 metadata rows.
  const QString schema = run_tool("sqlite3", {file, ".schema"});
  EXPECT_TRUE(schema.contains("CREATE TABLE metadata (name TEXT PRIMARY KEY, value TEXT)")) << schema.toStdString();
  EXPECT_TRUE(schema.contains("CREATE TABLE tiles ( zoom_level INTEGER NOT NULL, tile_column INTEGER NOT NULL, tile_row INTEGER NOT NULL, resolution REAL, tile_data BLOB, PRIMARY KEY (zoom_level, tile_column, tile_row))"))
      << schema.toStdString();
  EXPECT_EQ(run_tool("sqlite3", {file, "SELECT COUNT(*) FROM metadata"}).trimmed(), "15");
  EXPECT_EQ(run_tool("sqlite3", {file, "SELECT value FROM metadata WHERE name = 'tile width'"}).trimmed(), "256");

  // GDAL opens it as a Web Mercator raster with one overview per level below the highest.
  const QString info = run_tool("gdalinfo", {file});
  EXPECT_TRUE(info.contains("Driver: MBTiles/MBTiles")) << info.toStdString();
  EXPECT_TRUE(info.contains("ID[\"EPSG\",3857]")) << info.toStdString();
  EXPECT_TRUE(info.contains("ZOOM_LEVEL=5")) << info.toStdString();
  EXPECT_TRUE(info.contains("minzoom=1")) << info.toStdString();
  EXPECT_TRUE(info.contains("maxzoom=5")) << info.toStdString();
  // 27 x 16 tiles of 256 pixels at level 5, and four overviews down to level 1.
  EXPECT_TRUE(info.contains("Size is 6912, 4096")) << info.toStdString();
  // Each overview halves the one before, from 6912 / 2 = 3456 down to 6912 / 16 = 432. Levels 2
  // and 4 hold no tiles but still count, because the range runs from minzoom to maxzoom.
  EXPECT_TRUE(info.contains("Overviews: 3456x2048, 1728x1024, 864x512, 432x256")) << info.toStdString();
}

TEST_F(ExportTest, AddingToAnExistingMBTilesFile) {
  const QString file = out("existing.mbtiles");
  {
    // The writer lives in its own block so that the file is closed before the export opens it.
    MBTilesWriter w(file);
    w.open();
    // Rows here are already counted from the bottom. 3/2/6 is where the stored tile 3/2/1 lands (7
    // - 1 = 6), so "old" must be replaced. The zoom 9 tile is outside the export and must survive.
    // Its row 300 is row 211 from the top (511 - 300), which is what tile_bbox is given below.
    w.bulk_insert({{3, 2, 6, resolution_for_zoom(3), "old"}, {9, 400, 300, resolution_for_zoom(9), "kept"}});
    w.insert_metadata(mbtiles_metadata("png", tile_bbox(400, 211, 9), {0, 0, 9}, 9, 9));
  }
  ExportWorker w(store, "mbtiles", file, 3, 3, "png");
  ASSERT_TRUE(run_export(w).success);
  velmar::testing_sqlite::expect_portable_mbtiles(file, 4);

  SQLite::Database db(file.toStdString());
  auto one = [&](const char* sql) {
    SQLite::Statement s(db, sql);
    return s.executeStep() ? QString::fromStdString(s.getColumn(0).getString()) : QString("<none>");
  };
  // Three tiles exported at zoom 3 plus the untouched one at zoom 9; the replaced tile adds no
  // row.
  EXPECT_EQ(one("SELECT COUNT(*) FROM tiles"), "4");
  EXPECT_EQ(one("SELECT tile_data FROM tiles WHERE zoom_level = 9"), "kept");
  SQLite::Statement replaced(db, "SELECT tile_data FROM tiles WHERE zoom_level = 3 AND tile_column = 2 AND tile_row = 6");
  ASSERT_TRUE(replaced.executeStep());
  EXPECT_EQ(QByteArray(static_cast<const char*>(replaced.getColumn(0).getBlob()), replaced.getColumn(0).getBytes()),
            opaque_png);
  EXPECT_EQ(one("SELECT COUNT(*) FROM metadata"), "15");
  // The metadata still covers the tiles that were there before.
  EXPECT_EQ(one("SELECT value FROM metadata WHERE name = 'minzoom'"), "3");
  EXPECT_EQ(one("SELECT value FROM metadata WHERE name = 'maxzoom'"), "9");
  const QStringList b = one("SELECT value FROM metadata WHERE name = 'bounds'").split(',');
  ASSERT_EQ(b.size(), 4);
  // West comes from the new tiles: column 2 at zoom 3 starts at 2 / 8 * 360 - 180 = -90.
  EXPECT_DOUBLE_EQ(b[0].toDouble(), -90.0);
  // East comes from the old tile. The zoom 3 tiles end at longitude 0, while column 400 at zoom 9
  // ends near 101.95, so overwriting the bounds with the new tiles' box would fail here.
  EXPECT_DOUBLE_EQ(b[2].toDouble(), tile_bbox(400, 211, 9).east);
}

TEST_F(ExportTest, ZoomFilterAndCountedPositions) {
  {
    TileCache cache(store);
    ASSERT_EQ(cache.put_tiles_batch({{7, 10, 20, opaque_png}, {7, 12, 21, opaque_png}}), 2);
  }
  struct Case {
    std::optional<int> min_zoom, max_zoom;
    bool success;
    QString message_part;
    QStringList files;
    // Counts positions in the rectangle around a level's tiles, not the tiles. Zoom 3 spans
    // columns 2 to 3 and rows 1 to 2, so its total is 4 for 3 tiles. Empty positions must advance
    // the progress too, or it would never reach the total.
    qint64 total;
  };
  const Case cases[] = {
      {7, 7, true, QStringLiteral("共 2 个瓦片"), {"7/10/20.png", "7/12/21.png"}, 6},  // 3 x 2 positions
      {std::nullopt, 1, true, QStringLiteral("共 1 个瓦片"), {"1/0/0.png"}, 1},
      {2, 4, true, QStringLiteral("共 3 个瓦片"), {"3/2/1.png", "3/2/2.png", "3/3/1.png"}, 4},
      {8, std::nullopt, false, QStringLiteral("过滤后没有可导出的缩放级别"), {}, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const QString root = out(QString("filter-%1").arg(i++));
    // No image format is passed, and the expected names show that the default is PNG, also for the
    // stored JPEG at 3/2/2.
    ExportWorker w(store, "xyz", root, c.min_zoom, c.max_zoom);
    const Outcome o = run_export(w);
    EXPECT_EQ(o.success, c.success);
    EXPECT_TRUE(o.message.contains(c.message_part)) << o.message.toStdString();
    EXPECT_EQ(files_below(root), c.files);
    if (c.success) {
      ASSERT_FALSE(o.progress.isEmpty());
      EXPECT_EQ(o.progress.last(), qMakePair(c.total, c.total));
    }
  }
}

TEST_F(ExportTest, StopBeforeTheFirstTile) {
  for (const char* layout : {"xyz", "tms", "arcgis", "mbtiles"}) {
    SCOPED_TRACE(layout);
    const QString target = out(QString("stopped-%1").arg(layout));
    ExportWorker w(store, layout, target);
    // The stop comes before run(), so run() must not reset the flag when it begins.
    w.stop();
    const Outcome o = run_export(w);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.message, QStringLiteral("用户取消"));
    EXPECT_EQ(o.finished_count, 1);
    if (QString(layout) == "mbtiles") {
      // A cancelled MBTiles export still leaves a file with both tables, so this query works. A
      // sum of 0 shows that neither tiles nor metadata were written.
      SQLite::Database db(target.toStdString());
      SQLite::Statement t(db, "SELECT (SELECT COUNT(*) FROM tiles) + (SELECT COUNT(*) FROM metadata)");
      ASSERT_TRUE(t.executeStep());
      EXPECT_EQ(t.getColumn(0).getInt(), 0);
    } else {
      EXPECT_TRUE(files_below(target).isEmpty());
    }
  }
}

TEST_F(ExportTest, FailedTilesAreNotCountedAsWritten) {
  {
    TileCache cache(store);
    // An error page stored as if it were a tile. It cannot be decoded as an image, so converting
    // it to JPEG fails.
    ASSERT_TRUE(cache.put_tile(3, 4, 4, "<html>502 Bad Gateway</html>"));
  }
  for (const char* layout : {"xyz", "mbtiles"}) {
    SCOPED_TRACE(layout);
    const QString target = out(QString("partial-%1").arg(layout));
    ExportWorker w(store, layout, target, std::nullopt, std::nullopt, "jpeg");
    QStringList errors;
    QObject::connect(&w, &ExportWorker::log, [&](const QString& level, const QString& m) {
      if (level == "ERROR") errors << m;
    });
    const Outcome o = run_export(w);
    // One bad tile does not end the run: the other five of the six are written, but the result is
    // still reported as a failure with both counts.
    EXPECT_FALSE(o.success);
    EXPECT_TRUE(o.message.contains(QStringLiteral("1 个瓦片转换失败"))) << o.message.toStdString();
    EXPECT_TRUE(o.message.contains(QStringLiteral("已导出 5 个瓦片"))) << o.message.toStdString();
    EXPECT_EQ(errors, QStringList{QStringLiteral("瓦片 3/4/4 转换失败，跳过")});
    if (QString(layout) == "xyz") {
      EXPECT_FALSE(QFile::exists(target + "/3/4/4.jpg"));
    }
  }
}

TEST_F(ExportTest, RefusalsAndFailures) {
  struct Case {
    QString cache;
    QString layout;
    QString output;
    QString message_start;
  };
  const Case cases[] = {
      {store, "zip", out("z"), QStringLiteral("不支持的导出格式: zip")},
      {dir.path() + "/missing.db", "xyz", out("m"), QStringLiteral("瓦片缓存文件不存在")},
      {store, "mbtiles", store, QStringLiteral("输出文件不能是瓦片缓存本身")},
      {store, "xyz", out("blocker"), QStringLiteral("无法创建目录")},  // a file where the folder goes
  };
  // The out folder must exist before the blocker file can be made in it. With a plain file at that
  // path, the worker cannot create its root folder there.
  QDir().mkpath(out(""));
  QFile blocker(out("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  for (const auto& c : cases) {
    ExportWorker w(c.cache, c.layout, c.output);
    const Outcome o = run_export(w);
    EXPECT_FALSE(o.success);
    EXPECT_TRUE(o.message.startsWith(c.message_start)) << o.message.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.path() + "/missing.db"));  // no empty store was created
  TileCache check(store);
  // Naming the store as its own output must be refused before anything is written, so the five
  // tiles are still there.
  EXPECT_EQ(check.get_tile_count(), 5);

  // A store without tiles.
  const QString empty = dir.path() + "/empty.db";
  { TileCache make(empty); }
  ExportWorker w(empty, "mbtiles", out("empty.mbtiles"));
  const Outcome o = run_export(w);
  EXPECT_EQ(o.message, QStringLiteral("缓存中没有找到任何缩放级别"));
  // An empty store is refused before the output is opened, so no empty MBTiles file is left
  // behind.
  EXPECT_FALSE(QFile::exists(out("empty.mbtiles")));
}

TEST_F(ExportTest, RunsOnItsOwnThreadAndReportsQueued) {
  ExportWorker w(store, "tms", out("threaded"));
  Qt::HANDLE receiver_thread = nullptr;
  bool success = false;
  // With w as context object the lambda runs on the thread w lives in, which is this one. The
  // signal comes from the worker thread, so the call is queued, and the two locals are touched by
  // this thread alone.
  QObject::connect(&w, &ExportWorker::finished, &w, [&](bool ok) {
    success = ok;
    receiver_thread = QThread::currentThreadId();
  });
  w.start();
  // The queued call reaches this thread's event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_thread != nullptr; }, 30000));
  // The finished signal goes out from inside the run, so the thread may still be winding down.
  // Waiting for it first makes the is_running check reliable.
  EXPECT_TRUE(w.wait(30000));
  EXPECT_FALSE(w.is_running());
  EXPECT_TRUE(success);
  EXPECT_EQ(receiver_thread, QThread::currentThreadId());
}

}  // namespace
