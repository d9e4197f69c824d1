/*
 * Reads the tiles of one store page by page, converts each and writes it as a file of its own or
 * as a row of an MBTiles file. run() picks a Layout by the format string and passes it to
 * export_tiles(), which does the work and reports through signals. Failures inside export_tiles()
 * are thrown and turned into a log line and a finished signal by run(). The atomic flag
 * _is_running is what stop() shares with the export loop.
 */
#include "core/jobs/export_worker.h"

#include "core/tiles/image_convert.h"
#include "core/store/mbtiles_writer.h"
#include "core/store/tile_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <stdexcept>

namespace velmar {

namespace {

enum class Kind { Xyz, Tms, MBTiles, ArcGis };

// Tiles read from the store per query.
constexpr int READ_PAGE = 256;

// canonicalFilePath() resolves links and ".." but returns an empty string for a path that does not
// exist. An output file yet to be created is therefore compared by its cleaned absolute path.
QString same_file_key(const QString& path) {
  const QFileInfo fi(path);
  const QString canonical = fi.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

// Plain POSIX calls: a large export writes hundreds of thousands of small files.
void write_tile_file(const QString& path, const QByteArray& data) {
  // Takes the error number as an argument because a later call such as close() may overwrite
  // errno. It throws, so nothing after a call to fail() runs.
  auto fail = [&](int err) {
    throw std::runtime_error(
        QStringLiteral("无法写入文件 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))).toStdString());
  };
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(errno);
  const char* p = data.constData();
  qint64 left = data.size();
  // write() may take fewer bytes than asked. With 10000 bytes and a first call that takes 4096, p
  // moves on by 4096 and the next call offers 5904.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    // A signal interrupted the call before any byte was written, so the same bytes are offered
    // again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno and would keep the loop turning forever, so it is reported as a
    // full disk.
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail(err);
    }
    p += n;
    left -= n;
  }
  // Some file systems report a delayed write error at close, so its result decides about the tile
  // too.
  if (::close(fd) != 0) fail(errno);
}

// Expects the MBTiles order west, south, east, north. "10,20,30,40" gives a box, while
// "30,20,10,40" is refused because 30 > 10. Missing metadata arrives as empty text, splits into
// one part and gives nullopt.
std::optional<LonLatBox> parse_bounds(const QString& text) {
  const QStringList parts = text.split(',');
  if (parts.size() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
  }
  if (v[0] > v[2] || v[1] > v[3]) return std::nullopt;
  return LonLatBox{v[0], v[1], v[2], v[3]};
}

}  // namespace

// What differs between formats outside the tile loop. The markers inside the texts are Qt's %1 and
// %2, filled by arg().
struct ExportWorker::Layout {
  Kind kind;
  QString start;      // log line at the start, {1} = output path
  QString label;      // "XYZ 瓦片", used in the end messages
  QString success;    // {1} = tiles written, {2} = output path
  QString error_prefix;
};

ExportWorker::ExportWorker(QString cache_path, QString export_format, QString output_path,
                           std::optional<int> min_zoom, std::optional<int> max_zoom, QString image_format,
                           QObject* parent)
    : QObject(parent),
      _cache_path(std::move(cache_path)),
      _export_format(std::move(export_format)),
      _output_path(std::move(output_path)),
      _min_zoom(min_zoom),
      _max_zoom(max_zoom),
      _image_format(image_format.toLower()) {}

// A QThread must not be destroyed while it runs, so the flag is cleared first and the wait lasts
// until the export has noticed it.
ExportWorker::~ExportWorker() {
  stop();
  if (_thread) {
    _thread->wait();
    delete _thread;
  }
}

// _thread stays set after the run has ended, so a second call does nothing; another export needs a
// new worker.
void ExportWorker::start() {
  if (_thread) return;
  _thread = QThread::create([this] { run(); });
  _thread->start();
}

bool ExportWorker::wait(int ms) {
  if (!_thread) return true;
  return ms < 0 ? _thread->wait() : _thread->wait(static_cast<unsigned long>(ms));
}

bool ExportWorker::is_running() const { return _thread && _thread->isRunning(); }

// Just clears the flag, and nothing sets it again. A stop before start() therefore still lets
// run() begin, and the tile loop ends at its first check.
void ExportWorker::stop() { _is_running.store(false); }

void ExportWorker::run() {
  static const Layout xyz{Kind::Xyz, QStringLiteral("开始导出 XYZ 瓦片，输出目录: %1"), QStringLiteral("XYZ 瓦片"),
                          QStringLiteral("XYZ 瓦片导出成功，共 %1 个瓦片，保存于 %2"), QStringLiteral("导出 XYZ 瓦片异常: ")};
  static const Layout tms{Kind::Tms, QStringLiteral("开始导出 TMS 瓦片，输出目录: %1"), QStringLiteral("TMS 瓦片"),
                          QStringLiteral("TMS 瓦片导出成功，共 %1 个瓦片，保存于 %2"), QStringLiteral("导出 TMS 瓦片异常: ")};
  static const Layout mbtiles{Kind::MBTiles, QStringLiteral("开始导出 MBTiles，输出文件: %1"), QStringLiteral("MBTiles "),
                              QStringLiteral("MBTiles 导出成功，共 %1 个瓦片，保存于 %2"), QStringLiteral("导出 MBTiles 异常: ")};
  static const Layout arcgis{Kind::ArcGis, QStringLiteral("开始导出 ArcGIS Server 缓存，输出目录: %1"),
                             QStringLiteral("ArcGIS 缓存"), QStringLiteral("ArcGIS 缓存导出成功，共 %1 个瓦片，保存于 %2"),
                             QStringLiteral("导出 ArcGIS 缓存异常: ")};
  // Names are matched exactly, case included: "XYZ" finds no layout.
  const Layout* layout = nullptr;
  if (_export_format == "xyz") layout = &xyz;
  else if (_export_format == "tms") layout = &tms;
  else if (_export_format == "mbtiles") layout = &mbtiles;
  else if (_export_format == "arcgis") layout = &arcgis;
  if (!layout) {
    emit finished(false, QStringLiteral("不支持的导出格式: %1").arg(_export_format));
    return;
  }
  // An exception must not leave the thread function, as that would end the program. When the
  // handler runs, unwinding has already destroyed the writer and the cache of export_tiles().
  try {
    export_tiles(*layout);
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    emit log(QStringLiteral("ERROR"), layout->error_prefix + text);
    emit finished(false, text);
  }
}

// Emits finished itself on each path that returns, and leaves it to run() when it throws. Code
// added here must keep to one of the two, or receivers get the signal twice or not at all.
void ExportWorker::export_tiles(const Layout& layout) {
  emit log(QStringLiteral("INFO"), layout.start.arg(_output_path));

  // Opening a missing store would create an empty one in its place.
  if (!QFileInfo(_cache_path).isFile())
    throw std::runtime_error(QStringLiteral("瓦片缓存文件不存在: %1").arg(_cache_path).toStdString());
  auto cache = std::make_unique<TileCache>(_cache_path);

  const QVector<int> stored = cache->get_zoom_levels();
  if (stored.isEmpty()) {
    // The store is released before finished goes out, so a receiver may act on the file at once.
    cache.reset();
    emit finished(false, QStringLiteral("缓存中没有找到任何缩放级别"));
    return;
  }
  QVector<int> levels;
  for (int z : stored)
    if ((!_min_zoom || z >= *_min_zoom) && (!_max_zoom || z <= *_max_zoom)) levels.push_back(z);
  if (levels.isEmpty()) {
    cache.reset();
    emit finished(false, QStringLiteral("过滤后没有可导出的缩放级别"));
    return;
  }

  // Every position of each level's box of stored columns and rows counts, stored or not.
  QVector<TileRange> ranges;
  qint64 total = 0;
  for (int z : levels) {
    const TileRange r = cache->get_tile_range(z);
    ranges.push_back(r);
    // Columns 10 to 12 and rows 5 to 8 give 3 * 4 = 12 positions, even if fewer tiles are stored.
    // The factors are widened first so that the product does not overflow int.
    total += qint64(r.max_x - r.min_x + 1) * qint64(r.max_y - r.min_y + 1);
  }

  const QString target = normalize_image_format(_image_format);
  const QString ext = image_extension(_image_format);
  if (!is_known_image_format(_image_format))
    emit log(QStringLiteral("WARNING"), QStringLiteral("不支持的图片格式 %1，已自动切换为 PNG").arg(_image_format));

  std::unique_ptr<MBTilesWriter> writer;
  std::vector<MBTilesRow> batch;
  BoundsAccumulator bounds;
  std::optional<LonLatBox> old_bounds;
  std::optional<int> old_min, old_max;
  int highest_written = -1;
  if (layout.kind == Kind::MBTiles) {
    // Checked before the writer opens the output, since opening it would already touch the source
    // store.
    if (same_file_key(_output_path) == same_file_key(_cache_path))
      throw std::runtime_error(QStringLiteral("输出文件不能是瓦片缓存本身: %1").arg(_output_path).toStdString());
    writer = std::make_unique<MBTilesWriter>(_output_path);
    writer->open();
    // Adding to an existing file: its metadata must keep covering the tiles already there.
    const auto meta = writer->read_metadata();
    old_bounds = parse_bounds(meta.value("bounds"));
    bool ok = false;
    const int mn = meta.value("minzoom").toInt(&ok);
    if (ok) old_min = mn;
    const int mx = meta.value("maxzoom").toInt(&ok);
    if (ok) old_max = mx;
    batch.reserve(MBTILES_BATCH_SIZE);
  }

  // written counts files on disk or rows handed to the writer, failed counts conversions that gave
  // nothing, and counted is a position within total, not a number of tiles.
  qint64 written = 0, failed = 0, counted = 0, last_progress_step = 0;
  QString last_dir;
  auto flush = [&] {
    if (batch.empty()) return;
    writer->bulk_insert(batch);
    written += qint64(batch.size());
    batch.clear();
  };
  auto user_stop = [&] {
    // Rows of the unfinished batch are dropped; the file is closed before we report.
    writer.reset();
    cache.reset();
    emit finished(false, QStringLiteral("用户取消"));
  };

  qint64 level_offset = 0;
  for (int li = 0; li < levels.size(); ++li) {
    const int z = levels[li];
    const TileRange& r = ranges[li];
    const qint64 rows = qint64(r.max_y - r.min_y + 1);
    const double resolution = resolution_for_zoom(z);
    // The cursor starts below any real column and row, so the first page begins at the level's
    // first tile.
    int after_x = INT_MIN, after_y = INT_MIN;
    for (;;) {
      if (!_is_running.load()) return user_stop();
      const std::vector<StoredTile> page = cache->get_tiles_after(z, after_x, after_y, READ_PAGE);
      if (page.empty()) break;
      // The last tile of a page is where the next query continues. This needs pages sorted by
      // column and then row, the order the progress formula below also relies on.
      after_x = page.back().x;
      after_y = page.back().y;
      for (const StoredTile& t : page) {
        if (!_is_running.load()) return user_stop();
        // With min_x 10, min_y 5 and 4 rows, tile 11/6 of the first level is position 1 * 4 + 1 +
        // 1 = 6. Gaps before it count as done.
        counted = level_offset + qint64(t.x - r.min_x) * rows + qint64(t.y - r.min_y) + 1;
        QString why;
        const QByteArray bytes = convert_image_data(t.data, target, &why);
        // One bad tile does not end the export, but it makes the final result unsuccessful.
        if (bytes.isEmpty()) {
          ++failed;
          emit log(QStringLiteral("ERROR"), QStringLiteral("瓦片 %1/%2/%3 转换失败，跳过").arg(z).arg(t.x).arg(t.y));
        } else if (layout.kind == Kind::MBTiles) {
          bounds.add(tile_bbox(t.x, t.y, z));
          highest_written = std::max(highest_written, z);
          // MBTiles counts rows from the south: at zoom 3, row 1 from the top is stored as 8 - 1 -
          // 1 = 6.
          batch.push_back({z, t.x, tms_row(z, t.y), resolution, bytes});
          if (int(batch.size()) >= MBTILES_BATCH_SIZE) flush();
        } else {
          QString dir, name;
          switch (layout.kind) {
            case Kind::Xyz:
              dir = QStringLiteral("%1/%2/%3").arg(_output_path).arg(z).arg(t.x);
              name = QString::number(t.y);
              break;
            case Kind::Tms:
              dir = QStringLiteral("%1/%2/%3").arg(_output_path).arg(z).arg(t.x);
              name = QString::number(tms_row(z, t.y));
              break;
            default:  // ArcGIS exploded cache: rows counted from the top, as XYZ rows are
              // Folders are rows and files are columns here, the reverse of XYZ. Zoom 5, row 26,
              // column 16 gives L05/R0000001a/C00000010.
              dir = QStringLiteral("%1/L%2/R%3")
                        .arg(_output_path)
                        .arg(z, 2, 10, QLatin1Char('0'))
                        .arg(uint(t.y), 8, 16, QLatin1Char('0'));
              name = QStringLiteral("C%1").arg(uint(t.x), 8, 16, QLatin1Char('0'));
              break;
          }
          // Saves a mkpath() while neighbouring tiles share a folder, as the tiles of one XYZ or
          // TMS column do.
          if (dir != last_dir) {
            if (!QDir().mkpath(dir))
              throw std::runtime_error(QStringLiteral("无法创建目录 %1").arg(dir).toStdString());
            last_dir = dir;
          }
          write_tile_file(dir + "/" + name + ext, bytes);
          ++written;
        }
        // Compares whole steps rather than testing for a multiple of 100, because positions can
        // jump. Going from 95 to 310 moves the step from 0 to 3 and emits one signal.
        if (counted / EXPORT_PROGRESS_STEP > last_progress_step) {
          last_progress_step = counted / EXPORT_PROGRESS_STEP;
          emit progress(counted, total);
        }
      }
    }
    // Adds the whole box, so empty positions after the level's last tile are counted as well.
    level_offset += qint64(r.max_x - r.min_x + 1) * rows;
  }

  if (writer) {
    flush();
    if (highest_written >= 0 || old_bounds) {
      if (old_bounds) bounds.add(*old_bounds);
      // Relies on levels being in ascending order. Exporting 5 to 8 into a file that holds 3 to 6
      // records 3 to 8.
      int minzoom = levels.front(), maxzoom = levels.back();
      if (old_min) minzoom = std::min(minzoom, *old_min);
      if (old_max) maxzoom = std::max(maxzoom, *old_max);
      const MapCenter center{(bounds.box.west + bounds.box.east) / 2, (bounds.box.south + bounds.box.north) / 2,
                             std::max(highest_written, 0)};
      writer->insert_metadata(mbtiles_metadata(target, bounds.box, center, minzoom, maxzoom));
    }
    // Back on a rollback journal, so the delivered file opens read-only anywhere.
    writer->finish();
  }
  cache.reset();

  // The last position need not cross a step, so the closing signal brings receivers to the full
  // total.
  emit progress(total, total);
  if (failed == 0) {
    emit finished(true, layout.success.arg(written).arg(_output_path));
  } else {
    emit finished(false, QStringLiteral("%1导出未全部完成：%2 个瓦片转换失败，已导出 %3 个瓦片，保存于 %4")
                             .arg(layout.label)
                             .arg(failed)
                             .arg(written)
                             .arg(_output_path));
  }
}

}  // namespace velmar
