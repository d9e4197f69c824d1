// ArcGIS Server cache converter: tiles re-encoded per second by our converter (PNG at zlib 9 on
// a pool of threads) beside gdal_translate -of PNG -co ZLEVEL=9 run over the same tiles with as
// many processes at a time, and the converter's peak resident memory on a folder of 100,000
// tiles. Each job of ours runs in a child process, measured the same way as the tools.
#include "child_run.h"
#include "tile_bench_support.h"
#include "tools/arcgis_cache_convert.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <deque>

using namespace velmar;
using namespace velmar::bench;

namespace {

constexpr int SPEED_TILES = 2000;     // realistic tiles (about 20 KB) for the speed figures
constexpr int MEMORY_TILES = 100000;  // small tiles for the memory figure
constexpr int ZOOM = 16;
constexpr int ROWS = 250;

bool write_file(const QString& path, const QByteArray& data) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
  return ::close(fd) == 0 && ok;
}

// n tiles as ZOOM/x/y.png (XYZ rows) below `root`; the paths in order.
QStringList write_folder(const QString& root, int n, const std::vector<QByteArray>& tiles) {
  QStringList paths;
  for (int i = 0; i < n; ++i) {
    const QString dir = QStringLiteral("%1/%2/%3").arg(root).arg(ZOOM).arg(30000 + i / ROWS);
    if (i % ROWS == 0) QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/%2.png").arg(dir).arg(20000 + i % ROWS);
    if (!write_file(path, tiles[size_t(i) % tiles.size()])) return {};
    paths << path;
  }
  return paths;
}

std::vector<QByteArray> small_tiles() {
  std::vector<QByteArray> out;
  for (int seed = 0; seed < 32; ++seed) {
    QImage img(256, 256, QImage::Format_RGB32);
    img.fill(qRgb(200 + seed, 220, 180 + seed));
    for (int y = 100; y < 110; ++y)
      for (int x = 0; x < 256; x += 3) img.setPixel(x, y, qRgb(seed * 7, 90, 40));
    out.push_back(encode_png(img));
  }
  return out;
}

// Child mode: converts `src` into `dst` and exits 0 on success.
int convert_child(const QString& src, const QString& dst, int threads) {
  arcgis::ConversionThread job;
  job.set_params(src, dst, "google", std::nullopt, std::nullopt, threads, false);
  bool ok = false;
  QString message;
  QObject::connect(&job, &arcgis::ConversionThread::finished_signal, [&](bool s, const QString& m) {
    ok = s;
    message = m;
  });
  job.run();
  if (!ok || job.failed() > 0) std::fprintf(stderr, "converter: %s\n", qPrintable(message));
  return ok && job.failed() == 0 ? 0 : 1;
}

// gdal_translate over every path, `parallel` processes at a time; seconds, or < 0 on failure.
double gdal_parallel(const QStringList& paths, const QString& out_dir, int parallel) {
  QDir().mkpath(out_dir);
  std::deque<int> todo;
  for (int i = 0; i < paths.size(); ++i) todo.push_back(i);
  std::vector<std::unique_ptr<QProcess>> running;
  bool failed = false;
  QElapsedTimer t;
  t.start();
  while (!todo.empty() || !running.empty()) {
    while (!todo.empty() && int(running.size()) < parallel) {
      const int i = todo.front();
      todo.pop_front();
      auto p = std::make_unique<QProcess>();
      p->setProcessChannelMode(QProcess::MergedChannels);
      p->start("gdal_translate",
               {"-q", "-of", "PNG", "-co", "ZLEVEL=9", paths[i], QStringLiteral("%1/%2.png").arg(out_dir).arg(i)});
      running.push_back(std::move(p));
    }
    running.front()->waitForFinished(-1);
    for (auto it = running.begin(); it != running.end();) {
      if ((*it)->state() == QProcess::NotRunning) {
        failed = failed || (*it)->exitStatus() != QProcess::NormalExit || (*it)->exitCode() != 0;
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  return failed ? -1 : t.nsecsElapsed() / 1e9;
}

int count_files(const QString& root, const QString& pattern) {
  int n = 0;
  for (QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 5 && args[1] == "--convert") return convert_child(args[2], args[3], args[4].toInt());

  QTemporaryDir dir(QDir::tempPath() + "/velmar-bench-arcgis-XXXXXX");
  if (!dir.isValid()) return 1;
  const int threads = qBound(1, QThread::idealThreadCount(), 8);
  figure("threads", threads);

  // Speed: the same realistic tiles through both.
  const QStringList paths = write_folder(dir.filePath("speed"), SPEED_TILES, make_tiles());
  if (paths.size() != SPEED_TILES) return 1;
  const ChildRun ours = run_measured(app.applicationFilePath(), {"--convert", dir.filePath("speed"),
                                                                 dir.filePath("speed_out"), QString::number(threads)});
  const double gdal_s = gdal_parallel(paths, dir.filePath("gdal_out"), threads);
  if (!ours.ok || gdal_s < 0) return 1;
  if (count_files(dir.filePath("speed_out"), "C*.png") != SPEED_TILES ||
      count_files(dir.filePath("gdal_out"), "*.png") != SPEED_TILES) {
    std::fprintf(stderr, "not every tile was written\n");
    return 1;
  }
  figure("converter_tiles_per_s", SPEED_TILES / ours.seconds);
  figure("gdal_translate_tiles_per_s", SPEED_TILES / gdal_s);
  figure("ratio_vs_gdal_translate", gdal_s / ours.seconds);
  figure("converter_speed_run_peak_rss_mb", ours.peak_rss_mb);

  // Memory: a folder of 100,000 tiles.
  if (write_folder(dir.filePath("many"), MEMORY_TILES, small_tiles()).size() != MEMORY_TILES) return 1;
  const ChildRun many = run_measured(app.applicationFilePath(), {"--convert", dir.filePath("many"),
                                                                 dir.filePath("many_out"), QString::number(threads)});
  if (!many.ok) return 1;
  figure("converter_100k_tiles_per_s", MEMORY_TILES / many.seconds);
  figure("converter_100k_peak_rss_mb", many.peak_rss_mb);
  return 0;
}
