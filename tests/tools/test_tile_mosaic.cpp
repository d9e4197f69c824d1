/*
 * Stitches folders of z/x/y tiles into one large image per zoom level with TileMosaicWorker, and
 * tests the BandImageWriter that takes an image in runs of rows. run_worker starts the worker's
 * thread, records its signals through direct connections and waits for the end, so each test looks
 * at a finished run. The files are then read back with QImage or, through Raster, with GDAL. What
 * they should hold comes from fixed pixel values, from a picture painted whole in memory, or from
 * GDAL's own tools run on the same tiles.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>
#include <gdal.h>

#include "tile_fixtures.h"
#include "tools/band_image_writer.h"
#include "tools/tile_mosaic.h"

using namespace velmar::mosaic;

namespace {

// finished holds pairs of level and success, progress pairs of tiles done and total. A level that
// is broken off by stop adds nothing to finished, which differs from a level that failed and
// reports false.
struct MosaicRun {
  QStringList errors, statuses;
  QList<QPair<int, bool>> finished;
  QList<QPair<int, int>> progress;
  int all_finished = 0;
};

// The slots and on_progress run on the worker's thread while this one blocks in wait, so r is not
// touched from both sides at once. on_progress may sleep there to hold the worker up, or call stop
// on it. The connections refer to the local r, so a worker is good for one call.
MosaicRun run_worker(TileMosaicWorker& w, const std::function<void(TileMosaicWorker&, int, int)>& on_progress = {}) {
  MosaicRun r;
  QObject::connect(&w, &TileMosaicWorker::error, &w, [&](const QString& e) { r.errors << e; }, Qt::DirectConnection);
  QObject::connect(&w, &TileMosaicWorker::status, &w, [&](const QString& s) { r.statuses << s; }, Qt::DirectConnection);
  QObject::connect(&w, &TileMosaicWorker::level_finished, &w, [&](int l, bool ok) { r.finished.append({l, ok}); },
                   Qt::DirectConnection);
  QObject::connect(&w, &TileMosaicWorker::progress, &w, [&](int a, int b) {
    r.progress.append({a, b});
    if (on_progress) on_progress(w, a, b);
  }, Qt::DirectConnection);
  QObject::connect(&w, &TileMosaicWorker::all_finished, &w, [&] { ++r.all_finished; }, Qt::DirectConnection);
  w.start();
  EXPECT_TRUE(w.wait(120000));
  return r;
}

// Text that ends in a newline gives an empty last element, which is why the expected world file
// below ends with "".
QStringList lines_of(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll()).split('\n');
}

// Holds one GDAL dataset open and closes it at the end of the scope, so an instance must not be
// copied. ds stays null when the file cannot be opened, and callers check it before reading
// pixels.
struct Raster {
  GDALDatasetH ds = nullptr;
  explicit Raster(const QString& path) {
    GDALAllRegister();
    ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
  }
  ~Raster() { if (ds) GDALClose(ds); }
  int bands() const { return GDALGetRasterCount(ds); }
  // Bands count from 1, as in GDAL. A failed read gives -1, which no byte value can equal, so it
  // cannot pass for a real pixel.
  int pixel(int band, int x, int y) const {
    unsigned char v = 0;
    if (GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Byte, 0, 0) != CE_None) return -1;
    return v;
  }
};

TEST(Mosaic, Helpers) {
  // 1536 / 1024 = 1.50. Zero is also shown in KB, the smallest unit expected here.
  EXPECT_EQ(format_size(1536), "1.50 KB");
  EXPECT_EQ(format_size(0), "0.00 KB");
  EXPECT_EQ(format_size(3 * 1048576.0), "3.00 MB");
  EXPECT_EQ(format_size(1073741824.0 * 1.5), "1.50 GB");
  EXPECT_EQ(get_mercator_wkt().size(), 668);
  // Tile 0/0/0 is the whole Web Mercator square, so its left and top edges are half the world's
  // width away from the origin.
  const MercatorBox b = tile_to_mercator(0, 0, 0);
  EXPECT_DOUBLE_EQ(b.left, -20037508.342789244);
  EXPECT_DOUBLE_EQ(b.top, 20037508.342789244);
  QTemporaryDir dir;
  // 23, -1 and x are left out, and 07 is read as level 7. The result is in numeric order, so 22
  // comes after 7.
  for (const char* d : {"0", "3", "22", "23", "-1", "x", "07"}) QDir().mkpath(dir.filePath(d));
  EXPECT_EQ(get_available_zoom_levels(dir.path()), (std::vector<int>{0, 3, 7, 22}));
}

TEST(Mosaic, OneWorldTileAsPngWithWorldAndPrjFiles) {
  QTemporaryDir dir;
  write_tile(dir.filePath("t"), 0, 0, 0, solid_tile(QColor(10, 20, 30, 255)));
  TileMosaicWorker w(dir.filePath("t"), dir.filePath("out"), {0}, "png", 2, {255, 255, 255, 0}, "_20240501_093015");
  const MosaicRun r = run_worker(w);
  EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("|").toStdString();
  EXPECT_EQ(r.finished, (QList<QPair<int, bool>>{{0, true}}));
  EXPECT_EQ(r.all_finished, 1);
  const QString png = dir.filePath("out/0级大图拼接_20240501_093015.png");
  ASSERT_TRUE(QFileInfo::exists(png));
  // World file order: pixel width, two rotation terms, negative pixel height, then the centre of
  // the top left pixel. The pixel is 2 * 20037508.342789244 / 256 = 156543.03392804097 wide, and
  // half of it added to the left edge gives -19959236.82582522.
  EXPECT_EQ(lines_of(dir.filePath("out/0级大图拼接_20240501_093015.pgw")),
            (QStringList{"156543.03392804097", "0", "0", "-156543.03392804097", "-19959236.82582522",
                         "19959236.82582522", ""}));
  QFile prj(dir.filePath("out/0级大图拼接_20240501_093015.prj"));
  ASSERT_TRUE(prj.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(prj.readAll()), get_mercator_wkt());
}

TEST(Mosaic, BackgroundAlphaAndEmptyColumns) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  // Tiles at column 0, row 1 and at column 2, row 2 span three columns and two rows, so the image
  // is 768 x 512 and its origin is the corner of tile 0/1.
  write_tile(t, 2, 0, 1, solid_tile(QColor(0, 0, 0, 128)));
  QDir().mkpath(t + "/2/1");  // an empty column still widens the image
  write_tile(t, 2, 2, 2, solid_tile(QColor(200, 100, 50, 255)));

  // Transparent background: RGBA PNG, uncovered areas transparent, tile pixels kept.
  TileMosaicWorker a(t, dir.filePath("a"), {2}, "png", 3, {255, 255, 255, 0}, "_a");
  run_worker(a);
  QImage ia(a.output_path(2));
  ASSERT_EQ(ia.size(), QSize(3 * 256, 2 * 256));
  EXPECT_TRUE(ia.hasAlphaChannel());
  // x = 300 falls in column 1, which has no tile. The pixel at 10,10 lies in the first tile and
  // keeps that tile's own alpha of 128.
  EXPECT_EQ(qAlpha(ia.pixel(300, 10)), 0);
  EXPECT_EQ(qAlpha(ia.pixel(10, 10)), 128);

  // Opaque background 128: RGB, uncovered areas in the colour, composited 0/128 over white = 126.
  TileMosaicWorker b(t, dir.filePath("b"), {2}, "png", 3, {255, 255, 255, 128}, "_b");
  run_worker(b);
  QImage ib(b.output_path(2));
  EXPECT_FALSE(ib.hasAlphaChannel());
  EXPECT_EQ(QColor(ib.pixel(300, 10)), QColor(255, 255, 255));
  EXPECT_EQ(qRed(ib.pixel(10, 10)), 126);
  // 600 / 256 is column 2 and 300 / 256 is the second row, which is the opaque tile 2/2.
  EXPECT_EQ(QColor(ib.pixel(600, 300)), QColor(200, 100, 50));

  // GeoTIFF: alpha 128 gives 4 bands (255 under tiles, 0 elsewhere); alpha 255 gives 3.
  TileMosaicWorker c(t, dir.filePath("c"), {2}, "tif", 3, {255, 255, 255, 128}, "_c");
  EXPECT_EQ(run_worker(c).finished, (QList<QPair<int, bool>>{{2, true}}));
  Raster rc(c.output_path(2));
  ASSERT_TRUE(rc.ds);
  EXPECT_EQ(rc.bands(), 4);
  // The mask is 255 although the tile's own alpha is 128: the tile's colour has already been
  // blended into the first three bands, as the 126 below shows.
  EXPECT_EQ(rc.pixel(4, 10, 10), 255);
  EXPECT_EQ(rc.pixel(4, 300, 10), 0);
  EXPECT_EQ(rc.pixel(1, 10, 10), 126);
  TileMosaicWorker d(t, dir.filePath("d"), {2}, "tif", 3, {0, 0, 0, 255}, "_d");
  run_worker(d);
  EXPECT_EQ(Raster(d.output_path(2)).bands(), 3);

  // JPEG with a transparent background is saved over white, and says so.
  TileMosaicWorker e(t, dir.filePath("e"), {2}, "jpg", 3, {0, 0, 0, 0}, "_e");
  const MosaicRun re = run_worker(e);
  EXPECT_TRUE(re.statuses.contains("注意: JPG 不支持透明背景，已自动改为白色不透明背景"));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("e/2级大图拼接_e.jgw")));
}

// The placing loop stalls while the decoders have more tiles than the result queue holds:
// decoders wait and retry, and every tile must still be placed with its own pixels.
TEST(Mosaic, SlowPlacingLosesNoTile) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  const int side = 18;  // 324 tiles, more than the result queue holds
  // Guards the premise: if the queue grows to 324 or more, the decoders no longer meet a full
  // queue and this test proves nothing.
  ASSERT_GT(side * side, RESULT_QUEUE_SIZE);
  // The highest value is 17 * 13 = 221, so no channel overflows and each column and row pair has a
  // colour of its own. A tile put in the wrong place therefore shows up as a wrong pixel.
  auto colour = [](int col, int row) { return QColor(col * 13, row * 13, 200, 255); };
  for (int col = 0; col < side; ++col)
    for (int row = 0; row < side; ++row) write_tile(t, 5, col, row, solid_tile(colour(col, row)));
  for (const char* ext : {"png", "tif"}) {
    TileMosaicWorker w(t, dir.filePath(ext), {5}, ext, 4, {255, 255, 255, 0}, "_s");
    // Runs on the worker's thread, so the sleep stops the loop that reports progress right after
    // its first tile.
    QObject::connect(&w, &TileMosaicWorker::progress, &w, [](int placed, int) {
      if (placed == 1) QThread::msleep(1500);
    }, Qt::DirectConnection);
    const MosaicRun r = run_worker(w);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("|").toStdString();
    Raster out(w.output_path(5));
    ASSERT_TRUE(out.ds) << ext;
    int wrong = 0;
    for (int col = 0; col < side; ++col)
      for (int row = 0; row < side; ++row) {
        const QColor c = colour(col, row);
        // The centre of the tile. The tiles start at column 0 and row 0, so tile numbers translate
        // directly into canvas pixels.
        const int x = col * 256 + 128, y = row * 256 + 128;
        if (out.pixel(1, x, y) != c.red() || out.pixel(2, x, y) != c.green() || out.pixel(3, x, y) != c.blue() ||
            out.pixel(4, x, y) != 255)
          ++wrong;
      }
    EXPECT_EQ(wrong, 0) << ext;
  }
}

TEST(Mosaic, BadTilesAreLeftOutAndTheLevelEnds) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 100; ++y) write_tile(t, 9, x, y, solid_tile(QColor(x * 40, y, 0)));
  write_bytes(t + "/9/2/50.png", "not an image");
  write_tile(t, 9, 3, 60, solid_tile(Qt::red, 512));  // not 256 x 256: never copied past the canvas
  TileMosaicWorker w(t, dir.filePath("o"), {9}, "tif", 4, {0, 0, 0, 0}, "_x");
  const MosaicRun r = run_worker(w);
  // One error for the file that does not decode and one for the 512-pixel tile. Both still count
  // as processed, so progress reaches 500 of 500 and the level ends as successful.
  EXPECT_EQ(r.errors.size(), 2) << r.errors.join("|").toStdString();
  EXPECT_EQ(r.progress.last(), qMakePair(500, 500));
  EXPECT_EQ(r.finished, (QList<QPair<int, bool>>{{9, true}}));
}

TEST(Mosaic, OversizeRasterRefusedAndLevelsWithoutTiles) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  write_tile(t, 10, 0, 0, solid_tile(Qt::red));
  write_tile(t, 10, 58, 0, solid_tile(Qt::red));  // 59 tiles wide: 15104 pixels
  // Level 4 has no folder at all, and level 10 has two tiles whose outer columns alone set the
  // width: 59 * 256 = 15104. Each refusal is reported as false and the run goes on to the next
  // level.
  TileMosaicWorker w(t, dir.filePath("o"), {4, 10}, "png", 2, {255, 255, 255, 0}, "_x");
  const MosaicRun r = run_worker(w);
  ASSERT_EQ(r.errors.size(), 2);
  EXPECT_EQ(r.errors[0], "级别 4 未找到任何瓦片，跳过");
  EXPECT_TRUE(r.errors[1].startsWith("级别 10 输出图像尺寸为 15104x256，超过 15000 像素，PNG 格式")) << r.errors[1].toStdString();
  EXPECT_EQ(r.finished, (QList<QPair<int, bool>>{{4, false}, {10, false}}));
  EXPECT_EQ(r.all_finished, 1);
}

// A level as wide as a raster image may be (58 tiles, 14848 pixels), so only a few bands fit the
// band buffers at once: every format is composed band by band and must equal the picture drawn
// whole, including a band without any tile, a hole and a transparent patch.
TEST(Mosaic, RasterImagesComposedBandByBandMatchTheWholePicture) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  const int cols = 58, rows = 5, col0 = 300, row0 = 100, z = 9;
  // One band of 256 rows in RGBA takes 58 * 256 * 256 * 4 = 15204352 bytes. The budget must hold
  // fewer than the five bands of this level, or the buffers would never have to be reused.
  ASSERT_LT(BAND_BUFFER_BUDGET / (std::size_t(cols) * 256 * 256 * 4), std::size_t(rows));
  auto colour = [](int c, int r) { return QColor((c * 37) % 256, (r * 53 + c) % 256, (c * r * 7) % 256, 255); };
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      if (r == 2 || (r == 4 && c == 20)) continue;  // an empty band and a hole
      QImage img = solid_tile(colour(c, r));
      // Cuts a transparent patch of 60 x 40 pixels into one tile; expected paints the same patch
      // at the same place.
      if (c == 7 && r == 1)
        for (int y = 100; y < 140; ++y)
          for (int x = 30; x < 90; ++x) img.setPixelColor(x, y, QColor(0, 0, 0, 0));
      write_tile(t, z, col0 + c, row0 + r, img);
    }
  // The whole picture over a background (alpha 0: kept transparent).
  auto expected = [&](QColor bg) {
    QImage img(cols * 256, rows * 256, QImage::Format_RGBA8888);
    img.fill(bg.alpha() == 0 ? QColor(0, 0, 0, 0) : QColor(bg.red(), bg.green(), bg.blue()));
    QPainter p(&img);
    // Source mode overwrites instead of blending. Painting the transparent patch in the default
    // mode would leave the tile's colour unchanged.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) {
        if (r == 2 || (r == 4 && c == 20)) continue;
        p.fillRect(c * 256, r * 256, 256, 256, colour(c, r));
      }
    // The same patch in picture coordinates: tile column 7 starts at pixel 1792 and row 1 at 256.
    // Over an opaque background the patch shows the background colour.
    p.fillRect(7 * 256 + 30, 256 + 100, 60, 40, bg.alpha() == 0 ? QColor(0, 0, 0, 0) : QColor(bg.red(), bg.green(), bg.blue()));
    return img;
  };
  struct Case {
    const char* ext;
    QColor background;
    bool lossy;  // JPEG: compared with the whole picture through the same encoder and quality
  };
  const Case cases[] = {
      {"png", QColor(0, 0, 0, 0), false},
      {"png", QColor(10, 200, 30, 128), false},
      {"jpg", QColor(255, 255, 255, 255), true},
      {"bmp", QColor(40, 50, 60, 255), false},
  };
  int index = 0;
  for (const Case& c : cases) {
    const QString out = dir.filePath(QString("o%1").arg(index++));
    // Each case gets its own folder, so the file count at the end of the loop covers this case
    // alone.
    TileMosaicWorker w(t, out, {z}, c.ext, 4, {c.background.red(), c.background.green(), c.background.blue(), c.background.alpha()}, "_b");
    // The placing loop stalls at its first tile while the decoders could run bands ahead.
    const bool stall = index == 1;
    const MosaicRun r = run_worker(w, [stall](TileMosaicWorker&, int placed, int) {
      if (stall && placed == 1) QThread::msleep(1500);
    });
    EXPECT_TRUE(r.errors.isEmpty()) << c.ext << r.errors.join("|").toStdString();
    ASSERT_EQ(r.finished, (QList<QPair<int, bool>>{{z, true}})) << c.ext;
    // 290 places less the 58 of the empty band and the one hole leaves 231 tiles; missing tiles
    // are not part of the total.
    EXPECT_EQ(r.progress.last(), qMakePair(cols * rows - cols - 1, cols * rows - cols - 1));
    const QImage got = QImage(w.output_path(z)).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(got.size(), QSize(cols * 256, rows * 256)) << c.ext;
    // Read again from the file, because the conversion to RGBA above gives got an alpha channel in
    // any case.
    EXPECT_EQ(QImage(w.output_path(z)).hasAlphaChannel(), c.background.alpha() == 0) << c.ext;
    QImage want = expected(c.background);
    // JPEG changes the pixels, so the reference goes through an encoder too, and each channel may
    // still be off by 2. For the other formats a single differing byte counts.
    if (c.lossy) {
      QByteArray jpeg;
      QBuffer buffer(&jpeg);
      buffer.open(QIODevice::WriteOnly);
      want.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPG", 85);
      want = QImage::fromData(jpeg).convertToFormat(QImage::Format_RGBA8888);
    }
    std::int64_t off = 0;
    for (int y = 0; y < want.height(); ++y) {
      const uchar* a = got.constScanLine(y);
      const uchar* b = want.constScanLine(y);
      for (int x = 0; x < want.width() * 4; ++x) off += std::abs(int(a[x]) - int(b[x])) > (c.lossy ? 2 : 0);
    }
    EXPECT_EQ(off, 0) << c.ext;
    // The image, its world file and its .prj, nothing half-written beside them.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3) << QDir(out).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
  }

  // Stopped half-way: no image for the level, and no partial file.
  TileMosaicWorker w(t, dir.filePath("stopped"), {z}, "png", 4, {0, 0, 0, 0}, "_s");
  const MosaicRun r = run_worker(w, [](TileMosaicWorker& self, int placed, int) {
    if (placed >= 100) self.stop();
  });
  EXPECT_TRUE(r.finished.isEmpty());
  EXPECT_TRUE(r.statuses.contains(QString("级别 %1 转换被中断").arg(z)));
  EXPECT_TRUE(QDir(dir.filePath("stopped")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(Mosaic, BandWriterRefusalsAndUnfinishedFiles) {
  QTemporaryDir dir;
  struct Refused {
    const char* format;
    int channels;
    QString folder;
  };
  // Each row breaks one condition: a channel count the format is not written with, an unknown
  // format, or a folder that does not exist. open must return null and put a reason into why.
  const Refused refused[] = {{"png", 2, dir.path()},
                             {"jpg", 4, dir.path()},
                             {"bmp", 4, dir.path()},
                             {"gif", 3, dir.path()},
                             {"png", 3, dir.filePath("missing/folder")}};
  for (const Refused& r : refused) {
    QString why;
    EXPECT_EQ(BandImageWriter::open(r.folder + "/x." + r.format, r.format, 512, 512, r.channels, &why), nullptr)
        << r.format << r.channels;
    EXPECT_FALSE(why.isEmpty()) << r.format << r.channels;
  }
  // Half an image, then given up: nothing stays behind.
  const std::vector<unsigned char> rows(512 * 256 * 3, 90);
  for (const char* format : {"png", "jpg", "bmp"}) {
    QString why;
    // The writer goes out of scope at the end of each pass without its remaining rows, and that
    // happens before the folder is listed below.
    auto writer = BandImageWriter::open(dir.filePath(QString("half.") + format), format, 512, 512, 3, &why);
    ASSERT_NE(writer, nullptr) << format << why.toStdString();
    EXPECT_TRUE(writer->write_rows(rows.data(), 256)) << format;
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
      << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
}

// An output folder that does not exist yet is checked on the disk it will be made on: a tile
// whose (sparse) file is larger than any free space makes the estimate refuse the level.
TEST(Mosaic, DiskCheckOnAnOutputFolderNotYetMade) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  const QString tile = write_tile(t, 3, 1, 1, solid_tile(Qt::red));
  QFile f(tile);
  // 2^43 bytes, which is 8192 GB and the figure expected in the message. The file system must
  // support sparse files, otherwise the test is skipped.
  if (!f.resize(qint64(1) << 43)) GTEST_SKIP() << "no sparse files here";
  f.close();
  const QString out = dir.filePath("new/deeper/out");
  for (const QString ext : {"tif", "png"}) {
    TileMosaicWorker w(t, out, {3}, ext, 2, {255, 255, 255, 0}, "_d");
    const MosaicRun r = run_worker(w);
    ASSERT_EQ(r.errors.size(), 1) << r.errors.join("|").toStdString();
    EXPECT_TRUE(r.errors[0].startsWith("磁盘剩余空间不足！需要 8192.00 GB，可用 ")) << r.errors[0].toStdString();
    EXPECT_EQ(r.finished, (QList<QPair<int, bool>>{{3, false}}));
    // The second format uses the same path, so it also depends on the refused level not having
    // created the folder.
    EXPECT_FALSE(QFileInfo::exists(out));
  }
}

TEST(Mosaic, StopDuringGeoTiffLeavesNoLevelFinished) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 40; ++y) write_tile(t, 12, x, y, solid_tile(Qt::darkGreen));
  // Level 13 has no tiles. Had the worker gone on to it after the stop, finished would hold an
  // entry for it instead of being empty.
  TileMosaicWorker w(t, dir.filePath("o"), {12, 13}, "tif", 2, {0, 0, 0, 0}, "_s");
  const MosaicRun r = run_worker(w, [](TileMosaicWorker& self, int placed, int) {
    if (placed >= 100) self.stop();
  });
  EXPECT_TRUE(r.finished.isEmpty());
  EXPECT_EQ(r.all_finished, 1);
  EXPECT_TRUE(r.statuses.contains("级别 12 转换被中断"));
  // Unlike the stopped PNG level, an interrupted GeoTIFF stays on disk, and it must have been
  // closed properly for GDAL to open it.
  EXPECT_TRUE(Raster(w.output_path(12)).ds != nullptr);  // closed, incomplete, readable
}

// Our GeoTIFF against GDAL's own mosaic of the same tiles (world files + gdalbuildvrt + gdal_translate).
TEST(Mosaic, TwoGeoTiffLevelsMatchGdalsMosaic) {
  QTemporaryDir dir;
  const QString t = dir.filePath("t");
  QStringList level5;
  for (int x = 20; x < 23; ++x)
    for (int y = 10; y < 12; ++y) {
      QImage img = solid_tile(QColor(x * 10, y * 20, 77, 255));
      // One odd pixel off the centre: a flipped or shifted tile would go unnoticed in a plain
      // colour.
      img.setPixelColor(5, 7, QColor(1, 2, 3, 255));
      const QString path = write_tile(t, 5, x, y, img);
      level5 << path;
      const MercatorBox b = tile_to_mercator(x, y, 5);
      // Width of a pixel in metres. The world file gives GDAL the centre of the top left pixel, so
      // half a pixel is added to the left edge and taken from the top one below.
      const double px = (b.right - b.left) / 256;
      write_bytes(path.left(path.size() - 3) + "pgw",
                  QStringLiteral("%1\n0\n0\n%2\n%3\n%4\n").arg(px, 0, 'g', 17).arg(-px, 0, 'g', 17)
                      .arg(b.left + px / 2, 0, 'g', 17).arg(b.top - px / 2, 0, 'g', 17).toUtf8());
    }
  write_tile(t, 6, 40, 20, solid_tile(Qt::blue));
  TileMosaicWorker w(t, dir.filePath("o"), {5, 6}, "tif", 4, {0, 0, 0, 255}, "_g");
  const MosaicRun r = run_worker(w);
  EXPECT_EQ(r.finished.size(), 2);
  for (const auto& f : r.finished) EXPECT_TRUE(f.second);
  EXPECT_EQ(r.all_finished, 1);

  const QString vrt = dir.filePath("ref.vrt"), ref = dir.filePath("ref.tif");
  QProcess build;
  // A world file names no coordinate system, so it is given here. Three bands are picked because
  // our file has three with an opaque background.
  build.start("gdalbuildvrt", QStringList{"-a_srs", "EPSG:3857", "-b", "1", "-b", "2", "-b", "3", vrt} + level5);
  ASSERT_TRUE(build.waitForFinished(60000));
  ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
  QProcess translate;
  translate.start("gdal_translate", {"-q", vrt, ref});
  ASSERT_TRUE(translate.waitForFinished(60000));
  ASSERT_EQ(translate.exitCode(), 0) << translate.readAllStandardError().toStdString();

  Raster ours(w.output_path(5)), theirs(ref);
  ASSERT_TRUE(ours.ds && theirs.ds);
  ASSERT_EQ(GDALGetRasterXSize(ours.ds), GDALGetRasterXSize(theirs.ds));
  ASSERT_EQ(GDALGetRasterYSize(ours.ds), GDALGetRasterYSize(theirs.ds));
  double g1[6], g2[6];
  GDALGetGeoTransform(ours.ds, g1);
  GDALGetGeoTransform(theirs.ds, g2);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g1[i], g2[i], 1e-6) << i;
  const int w0 = GDALGetRasterXSize(ours.ds), h0 = GDALGetRasterYSize(ours.ds);
  for (int band = 1; band <= 3; ++band) {
    // Compares every pixel of the 768 x 512 band at once, without a tolerance.
    std::vector<unsigned char> a(size_t(w0) * h0), b(size_t(w0) * h0);
    if (GDALRasterIO(GDALGetRasterBand(ours.ds, band), GF_Read, 0, 0, w0, h0, a.data(), w0, h0, GDT_Byte, 0, 0) != CE_None) FAIL() << "read";
    if (GDALRasterIO(GDALGetRasterBand(theirs.ds, band), GF_Read, 0, 0, w0, h0, b.data(), w0, h0, GDT_Byte, 0, 0) != CE_None) FAIL() << "read";
    EXPECT_TRUE(a == b) << "band " << band;
  }
  const char* wkt = GDALGetProjectionRef(ours.ds);
  EXPECT_NE(std::string(wkt).find("3857"), std::string::npos);
}

}  // namespace
