/*
 * Joins the 256-pixel tiles of each requested zoom level into one Web Mercator image, level after
 * level, on the worker's own thread. For each level, run measures the folder, checks size, memory
 * and disk space, and goes on to run_geotiff or run_raster. Both use a lister thread that queues
 * tile paths, decoder threads that turn them into RGBA, and place_tiles, which takes the results
 * on the worker thread. What these threads share sits in a Level, whose bounded queues and band
 * window limit memory. GeoTIFF files are closed on separate threads, which run joins before it
 * emits all_finished.
 */
#include "tools/tile_mosaic.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <gdal.h>
#include <ogr_srs_api.h>
#include <cpl_conv.h>
#include <cpl_string.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/store/mbtiles_writer.h"
#include "platform/platform.h"
#include "tools/band_image_writer.h"
#include "utils/json_text.h"

namespace velmar::mosaic {
namespace {

using namespace std::chrono_literals;
// Sphere radius in metres; it has to agree with +a and +b in get_mercator_wkt, or the pixel
// positions and the projection would not match.
constexpr double kRadius = 6378137.0;

struct Task {
  bool end = false;  // one per decoder closes the level
  int col = 0, row = 0;
  QString path;
};

// A failed tile still travels through the queue with its col and row and an empty rgba, so that it
// is counted as handled and its band can be completed.
struct Decoded {
  bool failed = false;
  int col = 0, row = 0;
  QByteArray rgba;  // 256 x 256 x 4
};

bool parse_int(const QString& s, int* out) {
  bool ok = false;
  *out = s.toInt(&ok);
  return ok;
}

// The part before the last dot must be an integer: 12.PNG gives row 12, while 12.5.png is refused
// because 12.5 does not parse.
bool is_tile_name(const QString& name, int* row) {
  const QString lower = name.toLower();
  if (!(lower.endsWith(".png") || lower.endsWith(".jpg") || lower.endsWith(".jpeg") || lower.endsWith(".bmp")))
    return false;
  return parse_int(name.left(name.lastIndexOf('.')), row);
}

// Walks level folder z: column folders whose names are integers, then their tile files.
template <class ColumnFn, class TileFn>
void walk_level(const QString& level_dir, const PauseStop* flags, ColumnFn on_column, TileFn on_tile) {
  QDirIterator cols(level_dir, QDir::Dirs | QDir::NoDotAndDotDot);
  while (cols.hasNext()) {
    if (flags && flags->stopped()) return;
    const QString cdir = cols.next();
    int col = 0;
    if (!parse_int(cols.fileName(), &col)) continue;
    on_column(col);
    QDirIterator files(cdir, QDir::Files);
    while (files.hasNext()) {
      if (flags && flags->stopped()) return;
      const QString path = files.next();
      int row = 0;
      // A false from on_tile ends the whole walk, not just this column. Files with other names are
      // passed over without calling it.
      if (is_tile_name(files.fileName(), &row) && !on_tile(col, row, path)) return;
    }
  }
}

QString extension_upper(const QString& ext) { return ext.toUpper(); }

QString world_file_suffix(const QString& ext) {
  if (ext == "png") return QStringLiteral("pgw");
  if (ext == "jpg" || ext == "jpeg") return QStringLiteral("jgw");
  if (ext == "bmp") return QStringLiteral("bpw");
  return QStringLiteral("wld");
}

// The comparison also matches negative zero, so the world file gets a plain 0.
QString num(double v) { return v == 0 ? QStringLiteral("0") : QString::fromStdString(float_text(v)); }

std::once_flag g_gdal_once;

}  // namespace

// Rows count from the north edge downwards, so y is subtracted from the top. At zoom 1 a tile is
// half the world wide, about 20037508 m, and tile x=1, y=0 runs from 0 to 20037508 both in easting
// and in northing.
MercatorBox tile_to_mercator(int x, int y, int zoom) {
  const double res = 2 * M_PI * kRadius / std::pow(2.0, zoom) / 256.0;
  MercatorBox b;
  b.left = -M_PI * kRadius + x * 256 * res;
  b.top = M_PI * kRadius - y * 256 * res;
  b.right = b.left + 256 * res;
  b.bottom = b.top - 256 * res;
  return b;
}

QString get_mercator_wkt() {
  return QStringLiteral(
      "PROJCS[\"WGS 84 / Pseudo-Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
      "298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
      "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
      "AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],"
      "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
      "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"X\",EAST],AXIS[\"Y\",NORTH],EXTENSION[\"PROJ4\","
      "\"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null "
      "+wktext +no_defs\"],AUTHORITY[\"EPSG\",\"3857\"]]");
}

std::vector<int> get_available_zoom_levels(const QString& root_dir) {
  std::vector<int> out;
  for (const QString& name : QDir(root_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    int z = 0;
    if (parse_int(name, &z) && z >= 0 && z <= 22) out.push_back(z);
  }
  // The directory listing is sorted by name, which puts 10 before 2; callers get the levels in
  // numeric order.
  std::sort(out.begin(), out.end());
  return out;
}

// Finds the column and row range, the tile count and a size estimate in one walk of the level
// folder. A count of 0 means that the folder is absent or holds no tile. The column range comes
// from the integer-named folders, the row range from the tile files.
TileSetInfo get_tile_info(const QString& tile_dir, int z) {
  TileSetInfo info;
  const QString level_dir = QDir(tile_dir).filePath(QString::number(z));
  if (!QFileInfo(level_dir).isDir()) return info;
  bool any_col = false, any_tile = false;
  qint64 sampled = 0, sampled_bytes = 0;
  int cmin = 0, cmax = 0, rmin = 0, rmax = 0;
  walk_level(
      level_dir, nullptr,
      [&](int col) {
        cmin = any_col ? std::min(cmin, col) : col;
        cmax = any_col ? std::max(cmax, col) : col;
        any_col = true;
      },
      [&](int, int row, const QString& path) {
        rmin = any_tile ? std::min(rmin, row) : row;
        rmax = any_tile ? std::max(rmax, row) : row;
        any_tile = true;
        ++info.count;
        // Only the first 200 sizes are read, to spare a file query per tile. If they add up to
        // 4,000,000 bytes, the mean is 20,000, and 50,000 tiles are estimated at 1,000,000,000
        // bytes.
        if (sampled < 200) {
          const qint64 size = QFileInfo(path).size();
          if (size >= 0) {
            sampled_bytes += size;
            ++sampled;
          }
        }
        return true;
      });
  if (!any_tile) return TileSetInfo{};
  info.col_min = cmin;
  info.col_max = cmax;
  info.row_min = rmin;
  info.row_max = rmax;
  info.est_bytes = sampled ? qint64(double(sampled_bytes) / double(sampled) * double(info.count))
                           : info.count * 100 * 1024;
  return info;
}

// Units are steps of 1024 and values below one megabyte stay in KB: 1536 gives 1.50 KB and 1572864
// gives 1.50 MB.
QString format_size(double size_bytes) {
  if (size_bytes >= 1073741824.0) return QString::asprintf("%.2f GB", size_bytes / 1073741824.0);
  if (size_bytes >= 1048576.0) return QString::asprintf("%.2f MB", size_bytes / 1048576.0);
  return QString::asprintf("%.2f KB", size_bytes / 1024.0);
}

// Everything one level's threads work on. The lister and the decoders hold plain references to it,
// so join_readers has to run before the last owner lets go of it.
struct TileMosaicWorker::Level {
  int z = 0;
  TileSetInfo info;
  qint64 width = 0, height = 0;
  double gt[6] = {0, 0, 0, 0, 0, 0};
  QString path;
  std::atomic<bool> stop_level{false};
  BoundedQueue<Task> tasks{TASK_QUEUE_SIZE};
  BoundedQueue<Decoded> results{RESULT_QUEUE_SIZE};
  std::thread lister;
  std::vector<std::thread> decoders;
  // Reader threads that have not finished yet, the lister included. place_tiles uses it to tell a
  // slow level from one that will deliver nothing more.
  std::atomic<int> live{0};
  GDALDatasetH ds = nullptr;
  int bands = 3;
  // Raster images: the tiles by row, then column, fed to the decoders a band (tile row) at a
  // time, at most `window` bands ahead of the last band written out.
  std::vector<Task> ordered;
  qint64 expected = 0;  // items the placing loop waits for
  int window = 0;       // 0: no band order (GeoTIFF)
  std::mutex band_mutex;
  std::condition_variable band_written;
  int bands_done = 0;
  bool halted() const { return stop_level.load(); }
  // Lister side: waits until `band` may be decoded; false when the level or job ends first.
  bool wait_for_band(int band, const PauseStop& flags) {
    std::unique_lock<std::mutex> lock(band_mutex);
    // With window 4 and bands_done 3, bands 3 to 6 may be decoded and band 7 waits. Only band_done
    // signals the condition, so the wait is timed to notice a stop or a closed queue as well.
    while (band >= bands_done + window) {
      if (flags.stopped() || halted() || tasks.closed()) return false;
      band_written.wait_for(lock, std::chrono::milliseconds(200));
    }
    return true;
  }
  // done is the total number of bands written, not an increment.
  void band_done(int done) {
    {
      std::lock_guard<std::mutex> lock(band_mutex);
      bands_done = done;
    }
    band_written.notify_all();
  }
};

// The extension is lowered once here because later comparisons use lower case only. The thread
// count is held between 1 and 64, so at least one decoder exists.
TileMosaicWorker::TileMosaicWorker(QString tile_root, QString output_dir, std::vector<int> levels, QString ext,
                                   int threads, Background background, QString timestamp, QObject* parent)
    : QThread(parent),
      tile_root_(std::move(tile_root)),
      output_dir_(std::move(output_dir)),
      levels_(std::move(levels)),
      ext_(ext.toLower()),
      threads_(std::clamp(threads, 1, 64)),
      background_(background),
      timestamp_(std::move(timestamp)) {}

// run fills and clears closeouts_ on the worker thread, so the list may be touched here only after
// wait has returned.
TileMosaicWorker::~TileMosaicWorker() {
  flags_.stop();
  wait();
  for (auto& t : closeouts_)
    if (t.joinable()) t.join();
}

QString TileMosaicWorker::output_path(int level) const {
  // timestamp_ and ext_ are filled in by one arg call, so a percent sign followed by a digit
  // inside the timestamp is not taken for a place marker.
  return QDir(output_dir_).filePath(QStringLiteral("%1级大图拼接%2.%3").arg(level).arg(timestamp_, ext_));
}

// Returns false, after emitting the error, when the whole uncompressed picture plus MEMORY_RESERVE
// exceeds available memory. For 14848 x 14848 x 3 the picture takes 661,389,312 bytes, so
// 1,198,260,224 must be available. An unknown amount, reported as 0, lets the level go ahead.
bool TileMosaicWorker::_check_memory_for_non_tiff(qint64 width, qint64 height, int channels) {
  const std::uint64_t available = platform::available_physical_memory();
  if (available == 0) {
    emit status(QStringLiteral("无法获取系统可用内存，跳过精确内存检查"));
    return true;
  }
  const double required = double(width) * double(height) * channels;
  // Computed in double so that less memory than the reserve gives a negative value instead of
  // wrapping round as an unsigned one.
  const double usable = double(available) - double(MEMORY_RESERVE);
  if (required > usable) {
    emit error(QStringLiteral("系统检测到当前机器硬件配置较低，不支持 %1x%2 x%3 通道的图像拼接。\n"
                              "需要约 %4 GB 连续内存，但系统可用内存仅 %5 GB。\n"
                              "建议改用 GeoTIFF 格式，或降低拼接大图尺寸。")
                   .arg(width)
                   .arg(height)
                   .arg(channels)
                   .arg(QString::asprintf("%.2f", required / 1073741824.0))
                   .arg(QString::asprintf("%.2f", double(available) / 1073741824.0)));
    return false;
  }
  return true;
}

void TileMosaicWorker::start_readers(Level& lv) {
  // Set before any thread starts; otherwise a thread that ends early could bring the count down
  // before the others were included.
  lv.live = 1 + threads_;
  const QString level_dir = QDir(tile_root_).filePath(QString::number(lv.z));
  lv.lister = std::thread([this, &lv, level_dir] {
    // Pushes in short attempts so that a full queue cannot hide a stop; false means that the level
    // is ending and listing should cease.
    auto put = [&](const Task& t) {
      while (!flags_.stopped() && !lv.halted() && !lv.tasks.closed())
        if (lv.tasks.push(t, 200ms)) return true;
      return false;
    };
    bool go_on = true;
    if (lv.window > 0) {
      for (const Task& t : lv.ordered) {
        go_on = lv.wait_for_band(t.row - lv.info.row_min, flags_) && put(t);
        if (!go_on) break;
      }
    } else {
      // The callback stores the result of put in go_on as it returns it, so one refusal both ends
      // the walk and keeps the end markers from being sent.
      walk_level(
          level_dir, &flags_, [](int) {},
          [&](int col, int row, const QString& path) { return go_on = put(Task{false, col, row, path}); });
    }
    // Each decoder leaves its loop at the first marker it takes, so one per decoder is enough.
    // After a cut-short listing none are needed: the stop flags or the closed queue end the
    // decoders.
    for (int i = 0; go_on && i < threads_; ++i)
      if (!put(Task{true, 0, 0, {}})) break;
    --lv.live;
  });
  for (int i = 0; i < threads_; ++i) {
    lv.decoders.emplace_back([this, &lv] {
      const Background bg = background_;
      while (!flags_.stopped() && !lv.halted()) {
        auto item = lv.tasks.pop(2000ms);
        // An empty result may be a mere timeout, so the decoder gives up only once the queue is
        // closed and otherwise checks the flags again.
        if (!item) {
          if (lv.tasks.closed()) break;
          continue;
        }
        if (item->end) break;
        if (flags_.wait_while_paused()) break;
        const Task& t = *item;
        Decoded d;
        d.col = t.col;
        d.row = t.row;
        QImage img(t.path);
        // Other sizes are refused because both placing paths read exactly 256 x 256 x 4 bytes from
        // each decoded tile.
        if (img.isNull() || img.width() != TILE_PIXELS || img.height() != TILE_PIXELS) {
          emit error(QStringLiteral("读取瓦片失败: %1, %2")
                         .arg(t.path, img.isNull() ? QStringLiteral("无法解码") : QStringLiteral("尺寸不是 256x256")));
          d.failed = true;
        } else {
          img = img.convertToFormat(QImage::Format_RGBA8888);
          // Four bytes a pixel leave no padding at the line ends, so the image is one block of
          // 262,144 bytes. The copy is needed because img ends with this round of the loop.
          d.rgba = QByteArray(reinterpret_cast<const char*>(img.constBits()), TILE_PIXELS * TILE_PIXELS * 4);
          // Any non-zero background alpha counts as a solid colour: the tile is laid over it and
          // becomes opaque. A channel of 100 with alpha 51 over 255 gives 0.8 * 255 + 0.2 * 100 =
          // 224. With alpha 0 the tile keeps its own transparency.
          if (bg.a != 0) {
            auto* p = reinterpret_cast<unsigned char*>(d.rgba.data());
            const float back[3] = {float(bg.r), float(bg.g), float(bg.b)};
            for (int k = 0; k < TILE_PIXELS * TILE_PIXELS; ++k, p += 4) {
              const float a = float(p[3]) / 255.0f;
              for (int c = 0; c < 3; ++c) {
                float v = (1.0f - a) * back[c] + a * float(p[c]);
                v = std::min(255.0f, std::max(0.0f, v));
                p[c] = static_cast<unsigned char>(v);
              }
              p[3] = 255;
            }
          }
        }
        while (!flags_.stopped() && !lv.halted() && !lv.results.closed())
          if (lv.results.push(std::move(d), 200ms)) break;
      }
      // Comes after the last push, so once live is 0 the results queue can only shrink.
      --lv.live;
    });
  }
}

// The queues are closed before the joins because a decoder that never got its end marker keeps
// polling until tasks is closed. The lister's waits watch the same closed state.
void TileMosaicWorker::join_readers(Level& lv) {
  lv.tasks.close();
  lv.results.close();
  if (lv.lister.joinable()) lv.lister.join();
  for (auto& d : lv.decoders)
    if (d.joinable()) d.join();
}

TileMosaicWorker::Outcome TileMosaicWorker::place_tiles(
    Level& lv, const std::function<QString(int, int, const QByteArray&)>& place,
    const std::function<QString(int row)>& after) {
  qint64 handled = 0;
  // run_raster sets expected from its own listing; the GeoTIFF path leaves it 0 and relies on the
  // count from get_tile_info.
  const qint64 count = lv.expected > 0 ? lv.expected : lv.info.count;
  while (handled < count) {
    if (flags_.wait_while_paused()) return Outcome::Stopped;
    auto item = lv.results.pop(1000ms);
    if (!item) {
      // live is read before the queue size: with all readers gone nothing can arrive between the
      // two tests, so an empty queue is final.
      if (lv.live.load() == 0 && lv.results.size() == 0) break;  // the folder held fewer tiles
      continue;
    }
    ++handled;
    QString err = item->failed ? QString() : place(item->col, item->row, item->rgba);
    // A failed tile skips place but not after, since its band would otherwise never be complete.
    // An error from place skips after, so no band is written on the strength of it.
    if (err.isEmpty() && after) err = after(item->row);
    if (!err.isEmpty()) {
      emit error(err);
      lv.stop_level = true;
      return Outcome::WriteError;
    }
    // Limits the signals to the first tile, every hundredth and the last: 250 tiles report 1, 100,
    // 200 and 250.
    if (handled == 1 || handled % 100 == 0 || handled == count) emit progress(int(handled), int(count));
  }
  return flags_.stopped() ? Outcome::Stopped : Outcome::Done;
}

// Creates the file and places the tiles, but leaves the dataset open and the readers unjoined; the
// close-out thread in run finishes both. A null lv.ds on return tells run that there is nothing to
// close.
TileMosaicWorker::Outcome TileMosaicWorker::run_geotiff(Level& lv) {
  std::call_once(g_gdal_once, [] { GDALAllRegister(); });
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (!driver) {
    emit error(QStringLiteral("GDAL GTiff 驱动不可用"));
    return Outcome::WriteError;
  }
  lv.bands = background_.a < 255 ? 4 : 3;
  char** options = nullptr;
  options = CSLSetNameValue(options, "COMPRESS", "LZW");
  options = CSLSetNameValue(options, "TILED", "YES");
  // Classic TIFF offsets end at 4 GB, which a large mosaic can exceed.
  options = CSLSetNameValue(options, "BIGTIFF", "YES");
  CPLErrorReset();
  lv.ds = GDALCreate(driver, QFile::encodeName(lv.path).constData(), int(lv.width), int(lv.height), lv.bands,
                     GDT_Byte, options);
  CSLDestroy(options);
  if (!lv.ds) {
    emit error(QStringLiteral("创建 GeoTIFF 失败: ") + QString::fromUtf8(CPLGetLastErrorMsg()));
    return Outcome::WriteError;
  }
  GDALSetGeoTransform(lv.ds, lv.gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 3857);
  char* wkt = nullptr;
  OSRExportToWkt(srs, &wkt);
  GDALSetProjection(lv.ds, wkt);
  CPLFree(wkt);
  OSRDestroySpatialReference(srs);

  start_readers(lv);
  // Only the worker thread writes to the dataset, as a GDAL dataset must not be used by several
  // threads at once. Tiles may come in any order, since each is written at its own offset: column
  // 105 with col_min 100 starts at x = 1280.
  const Outcome out = place_tiles(lv, [&](int col, int row, const QByteArray& rgba) -> QString {
    const int x = (col - lv.info.col_min) * TILE_PIXELS;
    const int y = (row - lv.info.row_min) * TILE_PIXELS;
    CPLErrorReset();
    // The spacings describe interleaved RGBA: 4 bytes to the next pixel, 1024 to the next line, 1
    // to the next band. With three bands the alpha byte is stepped over.
    const CPLErr e = GDALDatasetRasterIO(lv.ds, GF_Write, x, y, TILE_PIXELS, TILE_PIXELS,
                                         const_cast<char*>(rgba.constData()), TILE_PIXELS, TILE_PIXELS, GDT_Byte,
                                         lv.bands, nullptr, 4, TILE_PIXELS * 4, 1);
    return e == CE_None ? QString() : QStringLiteral("写入瓦片失败: ") + QString::fromUtf8(CPLGetLastErrorMsg());
  });
  return out;
}

// Composes the picture in a ring of band buffers and encodes each band from the top down as soon
// as its tiles are handled, then writes the world and .prj files. The image writers take rows in
// order, so the tiles are listed and sorted first.
TileMosaicWorker::Outcome TileMosaicWorker::run_raster(Level& lv) {
  const bool rgba = background_.a == 0;
  const int channels = rgba ? 4 : 3;
  const auto out_of_memory = [&] {
    emit error(QStringLiteral("级别 %1 内存不足，图像尺寸 %2x%3 过大，请改用 GeoTIFF 格式或减少尺寸。")
                   .arg(lv.z)
                   .arg(lv.width)
                   .arg(lv.height));
    return Outcome::Failed;
  };
  emit status(QStringLiteral("正在分配 %1x%2 像素的内存...").arg(lv.width).arg(lv.height));

  // The tiles in band order: a band is written out once all of its tiles have been handled.
  walk_level(QDir(tile_root_).filePath(QString::number(lv.z)), &flags_, [](int) {},
             [&](int col, int row, const QString& path) {
               lv.ordered.push_back(Task{false, col, row, path});
               return true;
             });
  if (flags_.stopped()) return Outcome::Stopped;
  // Row order is what makes the window work: if the lister waited for a later band while a tile of
  // an earlier one was still unsent, that earlier band could never be written and the wait would
  // not end.
  std::stable_sort(lv.ordered.begin(), lv.ordered.end(),
                   [](const Task& a, const Task& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  lv.expected = qint64(lv.ordered.size());
  const int bands = int(lv.height / TILE_PIXELS);
  const std::size_t row_bytes = std::size_t(lv.width) * std::size_t(channels);
  const std::size_t band_bytes = row_bytes * TILE_PIXELS;
  // At width 14848 with 3 channels a band takes 11,403,264 bytes, so the 48 MiB budget holds 4.
  // The upper limit is raised to 2 for a one-band picture because std::clamp needs it to be no
  // less than the lower one.
  lv.window = int(std::clamp<std::size_t>(BAND_BUFFER_BUDGET / band_bytes, 2, std::size_t(std::max(bands, 2))));
  std::vector<int> tiles_in(std::size_t(bands), 0), handled_in(std::size_t(bands), 0);
  for (const Task& t : lv.ordered) ++tiles_in[std::size_t(t.row - lv.info.row_min)];

  std::vector<std::vector<unsigned char>> ring;
  std::vector<unsigned char> blank;
  try {
    blank.resize(row_bytes);
    for (std::size_t i = 0; i < row_bytes; i += std::size_t(channels)) {
      if (rgba) break;  // all zeros: transparent
      blank[i] = static_cast<unsigned char>(background_.r);
      blank[i + 1] = static_cast<unsigned char>(background_.g);
      blank[i + 2] = static_cast<unsigned char>(background_.b);
    }
    ring.resize(std::size_t(lv.window));
    for (auto& band : ring) band.resize(band_bytes);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  // Gives a buffer back its background, which stays visible wherever a tile is absent or failed to
  // decode.
  const auto clear = [&](std::vector<unsigned char>& band) {
    for (int r = 0; r < TILE_PIXELS; ++r) std::memcpy(band.data() + std::size_t(r) * row_bytes, blank.data(), row_bytes);
  };
  for (auto& band : ring) clear(band);

  QString open_error;
  const std::unique_ptr<BandImageWriter> writer =
      BandImageWriter::open(lv.path, ext_, int(lv.width), int(lv.height), channels, &open_error);
  if (!writer) {
    emit error(QStringLiteral("级别 %1 保存失败: %2").arg(lv.z).arg(open_error));
    return Outcome::Failed;
  }
  // Encodes every band whose tiles have all been handled, in order, and frees its buffer for
  // the band `window` places further down.
  int written = 0;
  const auto write_ready_bands = [&]() -> QString {
    const int before = written;
    // Bands without tiles pass at once, as 0 equals 0. With 2, 0 and 3 tiles in the first bands,
    // the second tile of band 0 releases bands 0 and 1 together.
    while (written < bands && handled_in[std::size_t(written)] == tiles_in[std::size_t(written)]) {
      auto& band = ring[std::size_t(written % lv.window)];
      if (!writer->write_rows(band.data(), TILE_PIXELS))
        return QStringLiteral("级别 %1 保存失败: %2").arg(lv.z).arg(writer->error());
      // The buffer must be cleared before band_done lets the lister send tiles for the later band
      // that shares it.
      clear(band);
      ++written;
    }
    if (written != before) lv.band_done(written);
    return QString();
  };

  // Runs before the readers start, so a failure can return without joining any thread.
  if (const QString err = write_ready_bands(); !err.isEmpty()) {  // bands without any tile
    emit error(err);
    return Outcome::Failed;
  }
  start_readers(lv);
  const Outcome out = place_tiles(
      lv,
      [&](int col, int row, const QByteArray& tile) -> QString {
        const int x = (col - lv.info.col_min) * TILE_PIXELS;
        const int band = row - lv.info.row_min;
        // Only bands from written to written + window - 1 own a buffer. An earlier band is already
        // encoded, and a later one would overwrite a band still being filled; with window 4, bands
        // 1 and 5 share buffer 1.
        if (x < 0 || band < written || band >= written + lv.window || x + TILE_PIXELS > lv.width)
          return QStringLiteral("组装图像失败: 瓦片 %1/%2 超出画布").arg(col).arg(row);
        unsigned char* base = ring[std::size_t(band % lv.window)].data() + std::size_t(x) * std::size_t(channels);
        const auto* src = reinterpret_cast<const unsigned char*>(tile.constData());
        for (int r = 0; r < TILE_PIXELS; ++r) {
          unsigned char* dst = base + std::size_t(r) * row_bytes;
          const unsigned char* s = src + r * TILE_PIXELS * 4;
          // With an opaque background the decoders have already blended the tile, so dropping the
          // alpha byte loses nothing.
          if (rgba) {
            std::memcpy(dst, s, TILE_PIXELS * 4);
          } else {
            for (int c = 0; c < TILE_PIXELS; ++c) {
              dst[c * 3] = s[c * 4];
              dst[c * 3 + 1] = s[c * 4 + 1];
              dst[c * 3 + 2] = s[c * 4 + 2];
            }
          }
        }
        return QString();
      },
      [&](int row) -> QString {
        // Counts failed tiles too, as place_tiles calls this for each handled item.
        ++handled_in[std::size_t(row - lv.info.row_min)];
        return write_ready_bands();
      });
  // The flag makes readers of an unfinished level quit early. They have to be joined on every
  // outcome because run may drop the Level right after this returns.
  lv.stop_level = out != Outcome::Done;
  join_readers(lv);
  if (out != Outcome::Done) return out;  // the unfinished file is discarded

  emit status(QStringLiteral("正在保存 %1 文件...").arg(extension_upper(ext_)));
  // Bands whose tiles vanished from the folder while the level ran are written as they stand.
  for (; written < bands; ++written) {
    if (!writer->write_rows(ring[std::size_t(written % lv.window)].data(), TILE_PIXELS)) break;
  }
  // Covers a break in the loop above as well as a failure while the file is being completed.
  if (written < bands || !writer->finish()) {
    emit error(QStringLiteral("级别 %1 保存失败: %2").arg(lv.z).arg(writer->error()));
    return Outcome::Failed;
  }
  const QString base = lv.path.left(lv.path.lastIndexOf('.'));
  const double pw = lv.gt[1], ph = -lv.gt[5];
  // A world file gives the centre of the top left pixel, while the geotransform gives its outer
  // corner, hence the half pixel. With a 2 m pixel and a corner at 100, 500 the last two lines are
  // 101 and 499. The fourth line is negative because rows run south.
  const QString world = num(pw) + "\n0\n0\n" + num(-ph) + "\n" + num(lv.gt[0] + pw / 2) + "\n" +
                        num(lv.gt[3] - ph / 2) + "\n";
  // QSaveFile puts the content in place only on commit, so a failed write leaves no half-written
  // file under the final name.
  QSaveFile wf(base + "." + world_file_suffix(ext_));
  QSaveFile prj(base + ".prj");
  if (!wf.open(QIODevice::WriteOnly) || wf.write(world.toUtf8()) < 0 || !wf.commit() ||
      !prj.open(QIODevice::WriteOnly) || prj.write(get_mercator_wkt().toUtf8()) < 0 || !prj.commit()) {
    emit error(QStringLiteral("级别 %1 保存失败: %2").arg(lv.z).arg(wf.errorString() + prj.errorString()));
    return Outcome::Failed;
  }
  emit status(QStringLiteral("级别 %1 拼接完成").arg(lv.z));
  return Outcome::Done;
}

// Failed checks and failed raster levels skip to the next level, while a stop or a GeoTIFF error
// ends the job.
void TileMosaicWorker::run() {
  const bool tiff = ext_ == "tif" || ext_ == "tiff";
  if ((ext_ == "jpg" || ext_ == "jpeg" || ext_ == "bmp") && background_.a == 0) {
    // Done before the first level because the channel count and the decoders' blending both follow
    // from background_.
    background_ = {255, 255, 255, 255};
    emit status(QStringLiteral("注意: %1 不支持透明背景，已自动改为白色不透明背景").arg(extension_upper(ext_)));
  }
  const int n_levels = int(levels_.size());
  for (int index = 0; index < n_levels; ++index) {
    if (flags_.stopped()) break;
    const int z = levels_[size_t(index)];
    // Shared, because a GeoTIFF's close-out thread may still need the level after this loop has
    // moved on.
    auto lv = std::make_shared<Level>();
    lv->z = z;
    lv->info = get_tile_info(tile_root_, z);
    if (lv->info.count == 0) {
      emit error(QStringLiteral("级别 %1 未找到任何瓦片，跳过").arg(z));
      emit level_finished(z, false);
      continue;
    }
    // Both ends of the range count: columns 100 to 104 are 5 tiles, 1280 pixels.
    lv->width = qint64(lv->info.col_max - lv->info.col_min + 1) * TILE_PIXELS;
    lv->height = qint64(lv->info.row_max - lv->info.row_min + 1) * TILE_PIXELS;
    if (!tiff) {
      // In whole tiles the limit is 58 a side, or 14848 pixels; 59 would make 15104.
      if (lv->width > MAX_RASTER_SIDE || lv->height > MAX_RASTER_SIDE) {
        emit error(QStringLiteral("级别 %1 输出图像尺寸为 %2x%3，超过 15000 像素，%4 格式可能无法创建或导致系统卡顿。\n"
                                  "强烈建议改用 GeoTIFF 格式进行拼接。")
                       .arg(z)
                       .arg(lv->width)
                       .arg(lv->height)
                       .arg(extension_upper(ext_)));
        emit level_finished(z, false);
        continue;
      }
      if (!_check_memory_for_non_tiff(lv->width, lv->height, background_.a == 0 ? 4 : 3)) {
        emit level_finished(z, false);
        continue;
      }
    }
    const qint64 free_bytes = platform::free_disk_space(output_dir_);
    // A negative value means that the free space is unknown; the level then goes ahead with only a
    // console note.
    if (free_bytes < 0) {
      std::printf("磁盘空间检查失败: %s\n", QFile::encodeName(output_dir_).constData());
    } else if (lv->info.est_bytes > free_bytes) {
      emit error(QStringLiteral("磁盘剩余空间不足！需要 %1，可用 %2。请清理空间或更换输出目录。")
                     .arg(format_size(double(lv->info.est_bytes)), format_size(double(free_bytes))));
      emit level_finished(z, false);
      continue;
    }
    emit level_info(z, index + 1, n_levels, int(lv->info.count));
    QDir().mkpath(output_dir_);
    const MercatorBox ul = tile_to_mercator(lv->info.col_min, lv->info.row_min, z);
    const MercatorBox lr = tile_to_mercator(lv->info.col_max, lv->info.row_max, z);
    const double pw = (lr.right - ul.left) / double(lv->width);
    const double ph = (ul.top - lr.bottom) / double(lv->height);
    // GDAL order: left edge, pixel width, 0, top edge, 0, negative pixel height. The zeros mean no
    // rotation.
    const double gt[6] = {ul.left, pw, 0, ul.top, 0, -ph};
    std::copy(gt, gt + 6, lv->gt);
    lv->path = output_path(z);

    if (tiff) {
      const Outcome out = run_geotiff(*lv);
      if (!lv->ds) {  // could not be created
        emit level_finished(z, false);
        break;
      }
      emit status(QStringLiteral("级别 %1 瓦片已处理完毕，正在保存输出文件...").arg(z));
      // Set before the close-out starts, so that its join does not wait for tiles nobody will
      // place.
      if (out != Outcome::Done) lv->stop_level = true;
      // The close-out flushes the file while the next level is already being placed.
      closeouts_.emplace_back([this, lv, out] {
        join_readers(*lv);
        // Closing writes out what GDAL still holds, so success is reported only afterwards.
        GDALClose(lv->ds);
        lv->ds = nullptr;
        if (out == Outcome::Done) {
          emit status(QStringLiteral("级别 %1 拼接完成").arg(lv->z));
          emit level_finished(lv->z, true);
        }
      });
      if (out == Outcome::Stopped) {
        emit status(QStringLiteral("级别 %1 转换被中断").arg(z));
        break;
      }
      if (out == Outcome::WriteError) {
        emit level_finished(z, false);
        break;
      }
    } else {
      const Outcome out = run_raster(*lv);
      if (out == Outcome::Stopped) {
        emit status(QStringLiteral("级别 %1 转换被中断").arg(z));
        break;
      }
      emit level_finished(z, out == Outcome::Done);
    }
  }
  // Waits for files still being closed, so all_finished is emitted after the last level_finished.
  for (auto& t : closeouts_)
    if (t.joinable()) t.join();
  closeouts_.clear();
  emit all_finished();
}

}  // namespace velmar::mosaic
