// Tile mosaic speed and memory: a level of 100 x 100 tiles stitched into a GeoTIFF (LZW, tiled)
// and a level of 58 x 58 tiles (the largest a raster image may be, 14,848 pixels a side) into a
// PNG, a JPEG and a BMP, beside gdal_translate of a gdalbuildvrt mosaic of the same tiles (world file per tile). Each
// job runs in its own child process; its wall time and its own peak resident memory are
// measured the same way. The VRT build is timed apart: GDAL's figures are gdal_translate alone.
#include "child_run.h"
#include "tile_bench_support.h"
#include "tools/tile_mosaic.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gdal.h>

#include <fcntl.h>
#include <unistd.h>

using namespace velmar;
using namespace velmar::bench;

namespace {

constexpr int TIF_ZOOM = 12, TIF_SIDE = 100, TIF_X0 = 3000, TIF_Y0 = 1500;
constexpr int PNG_ZOOM = 11, PNG_SIDE = 58, PNG_X0 = 1500, PNG_Y0 = 750;
constexpr int DISTINCT = 256;

// Imagery-like tiles: a colour gradient that differs per tile with noisy patches (10 to 40 KB).
QByteArray make_imagery_tile(int seed) {
  QRandomGenerator rng(quint32(seed) * 2654435761u + 11u);
  QImage img(256, 256, QImage::Format_RGB32);
  const int r0 = int(rng.bounded(200)), g0 = int(rng.bounded(200)), b0 = int(rng.bounded(200));
  const double noisy = 0.02 + 0.1 * rng.generateDouble();
  for (int y = 0; y < 256; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < 256; ++x) {
      int r = r0 + x / 8, g = g0 + y / 8, b = b0 + (x + y) / 16;
      if (rng.generateDouble() < noisy) r = g = b = int(rng.bounded(256));
      line[x] = qRgb(r & 255, g & 255, b & 255);
    }
  }
  return encode_png(img);
}

bool write_file(const QString& path, const QByteArray& data) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
  return ::close(fd) == 0 && ok;
}

// One level of side x side tiles, each with its world file for gdalbuildvrt; returns the tile paths.
QStringList write_level(const QString& root, int z, int side, int x0, int y0, const std::vector<QByteArray>& tiles,
                        double* bytes) {
  QStringList paths;
  for (int i = 0; i < side; ++i) {
    const QString cdir = QString("%1/%2/%3").arg(root).arg(z).arg(x0 + i);
    QDir().mkpath(cdir);
    for (int j = 0; j < side; ++j) {
      const QString path = QString("%1/%2.png").arg(cdir).arg(y0 + j);
      const QByteArray& data = tiles[size_t((i * 31 + j * 17 + i * j) % DISTINCT)];
      const mosaic::MercatorBox b = mosaic::tile_to_mercator(x0 + i, y0 + j, z);
      const double px = (b.right - b.left) / 256.0;
      const QString world = QString::asprintf("%.17g\n0\n0\n%.17g\n%.17g\n%.17g\n", px, -px, b.left + px / 2,
                                              b.top - px / 2);
      if (!write_file(path, data) || !write_file(cdir + QString("/%1.pgw").arg(y0 + j), world.toUtf8())) return {};
      *bytes += data.size();
      paths << path;
    }
  }
  return paths;
}

// Child mode: stitches one level and exits 0 when it was finished without an error.
int stitch_child(const QString& root, const QString& out_dir, int level, const QString& ext) {
  mosaic::TileMosaicWorker w(root, out_dir, {level}, ext, 4, {255, 255, 255, 0}, "_bench");
  bool ok = false;
  int errors = 0;
  QObject::connect(&w, &mosaic::TileMosaicWorker::error, &w, [&](const QString& e) {
    ++errors;
    std::fprintf(stderr, "%s\n", qPrintable(e));
  }, Qt::DirectConnection);
  QObject::connect(&w, &mosaic::TileMosaicWorker::level_finished, &w, [&](int, bool s) { ok = s; },
                   Qt::DirectConnection);
  w.start();
  w.wait();
  return ok && errors == 0 ? 0 : 1;
}

// Width, height and bands of a raster file, or zeros.
struct Shape {
  int w = 0, h = 0, bands = 0;
};
Shape shape_of(const QString& path) {
  Shape s;
  GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
  if (!ds) return s;
  s = {GDALGetRasterXSize(ds), GDALGetRasterYSize(ds), GDALGetRasterCount(ds)};
  GDALClose(ds);
  return s;
}

void remove_outputs(const QString& base) {
  for (const char* s : {"", ".aux.xml", ".pgw", ".jgw", ".bpw", ".wld", ".prj"}) QFile::remove(base + s);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 6 && args[1] == "--stitch") return stitch_child(args[2], args[3], args[4].toInt(), args[5]);
  GDALAllRegister();

  QTemporaryDir dir(QDir::tempPath() + "/velmar-bench-mosaic-XXXXXX");
  if (!dir.isValid()) return 1;
  const QString root = dir.filePath("tiles");
  std::vector<QByteArray> tiles;
  for (int i = 0; i < DISTINCT; ++i) tiles.push_back(make_imagery_tile(i));
  double bytes = 0;
  const QStringList tif_tiles = write_level(root, TIF_ZOOM, TIF_SIDE, TIF_X0, TIF_Y0, tiles, &bytes);
  const QStringList png_tiles = write_level(root, PNG_ZOOM, PNG_SIDE, PNG_X0, PNG_Y0, tiles, &bytes);
  if (tif_tiles.isEmpty() || png_tiles.isEmpty()) return 1;
  figure("tile_avg_kb", bytes / (tif_tiles.size() + png_tiles.size()) / 1024.0);

  // GDAL's mosaic: a VRT over the tiles with an alpha band, as ours has over a transparent background.
  auto build_vrt = [&](const QString& vrt, const QStringList& list) {
    const QString list_file = vrt + ".txt";
    QFile f(list_file);
    if (!f.open(QIODevice::WriteOnly) || f.write(list.join('\n').toUtf8()) < 0) return ChildRun{};
    f.close();
    return run_measured("gdalbuildvrt", {"-q", "-addalpha", "-a_srs", "EPSG:3857", "-input_file_list", list_file, vrt});
  };
  const QString tif_vrt = dir.filePath("tif_level.vrt"), png_vrt = dir.filePath("png_level.vrt");
  const ChildRun vrt_a = build_vrt(tif_vrt, tif_tiles);
  const ChildRun vrt_b = build_vrt(png_vrt, png_tiles);
  if (!vrt_a.ok || !vrt_b.ok) return 1;
  figure("gdalbuildvrt_100x100_seconds", vrt_a.seconds);

  const QString out = dir.filePath("out");
  QDir().mkpath(out);
  const double tif_mp = double(TIF_SIDE * 256) * (TIF_SIDE * 256) / 1e6;
  const double png_mp = double(PNG_SIDE * 256) * (PNG_SIDE * 256) / 1e6;
  // Each output format: our mosaic, then gdal_translate of the VRT into the same format (JPEG
  // and BMP without the alpha band, as ours is saved over white).
  struct Format {
    const char* ext;
    const char* gdal_driver;
    QStringList gdal_options;
    int zoom, side, bands;
    QString vrt;
    double mp;
  };
  const QStringList rgb{"-b", "1", "-b", "2", "-b", "3"};
  const Format formats[] = {
      {"tif", "GTiff", {"-co", "COMPRESS=LZW", "-co", "TILED=YES", "-co", "BIGTIFF=YES"}, TIF_ZOOM, TIF_SIDE, 4,
       tif_vrt, tif_mp},
      {"png", "PNG", {}, PNG_ZOOM, PNG_SIDE, 4, png_vrt, png_mp},
      {"jpg", "JPEG", QStringList{"-co", "QUALITY=85"} + rgb, PNG_ZOOM, PNG_SIDE, 3, png_vrt, png_mp},
      {"bmp", "BMP", rgb, PNG_ZOOM, PNG_SIDE, 3, png_vrt, png_mp},
  };
  for (const Format& f : formats) {
    const QString ours = out + QString("/%1级大图拼接_bench.%2").arg(f.zoom).arg(f.ext);
    const QString gdal = out + QString("/gdal.%1").arg(f.ext);
    const ChildRun mine = run_measured(app.applicationFilePath(), {"--stitch", root, out, QString::number(f.zoom), f.ext});
    const ChildRun theirs =
        run_measured("gdal_translate", QStringList{"-q", "-of", f.gdal_driver} + f.gdal_options + QStringList{f.vrt, gdal});
    for (const auto& [run, path] : {std::pair<const ChildRun&, QString>{mine, ours}, {theirs, gdal}}) {
      const Shape s = shape_of(path);
      if (!run.ok || s.w != f.side * 256 || s.h != f.side * 256 || s.bands != f.bands) {
        std::fprintf(stderr, "%s: %dx%d with %d bands\n", qPrintable(path), s.w, s.h, s.bands);
        return 1;
      }
      remove_outputs(path);  // the next job gets the disk to itself
      remove_outputs(path.left(path.lastIndexOf('.')));
    }
    const std::string e = f.ext;
    const auto fig = [&](const std::string& name, double v) { figure(name.c_str(), v); };
    fig("mosaic_" + e + "_seconds", mine.seconds);
    fig("gdal_" + e + "_seconds", theirs.seconds);
    fig("mosaic_" + e + "_megapixels_per_s", f.mp / mine.seconds);
    fig("gdal_" + e + "_megapixels_per_s", f.mp / theirs.seconds);
    fig("ratio_vs_gdal_translate_" + e, theirs.seconds / mine.seconds);
    fig("mosaic_" + e + "_peak_rss_mb", mine.peak_rss_mb);
    fig("gdal_translate_" + e + "_peak_rss_mb", theirs.peak_rss_mb);
  }
  return 0;
}
