#pragma once
// Stitches every tile of a zoom level of a tile folder into one georeferenced image: a GeoTIFF
// streamed tile by tile through GDAL, or a PNG/JPEG/BMP image composed and encoded a band of tile
// rows at a time (never the whole picture in memory), with world and .prj files.
#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "utils/bounded_queue.h"

namespace velmar::mosaic {

inline constexpr int TILE_PIXELS = 256;
inline constexpr int MAX_RASTER_SIDE = 15000;
inline constexpr std::uint64_t MEMORY_RESERVE = 536870912;
inline constexpr int TASK_QUEUE_SIZE = 1000;
// Decoded tiles waiting for the placing loop (256 KiB each); bounded so memory stays flat.
inline constexpr int RESULT_QUEUE_SIZE = 256;
// PNG, JPEG and BMP images are composed a band of tile rows at a time; the bands being filled
// while earlier ones are encoded take at most this many bytes (and at least two bands).
inline constexpr std::size_t BAND_BUFFER_BUDGET = 48u << 20;

struct MercatorBox {
  double left, top, right, bottom;
};

MercatorBox tile_to_mercator(int x, int y, int zoom);
QString get_mercator_wkt();
std::vector<int> get_available_zoom_levels(const QString& root_dir);

struct TileSetInfo {
  qint64 count = 0;
  int col_min = 0, col_max = 0, row_min = 0, row_max = 0;
  qint64 est_bytes = 0;
};
TileSetInfo get_tile_info(const QString& tile_dir, int z);
QString format_size(double size_bytes);

struct Background {
  int r = 255, g = 255, b = 255, a = 0;
};

class TileMosaicWorker : public QThread {
  Q_OBJECT
 public:
  TileMosaicWorker(QString tile_root, QString output_dir, std::vector<int> levels, QString ext, int threads,
                   Background background, QString timestamp, QObject* parent = nullptr);
  ~TileMosaicWorker() override;

  void pause() { flags_.pause(); }
  void resume() { flags_.resume(); }
  void stop() { flags_.stop(); }

  bool _check_memory_for_non_tiff(qint64 width, qint64 height, int channels);
  // Path of a level's output.
  QString output_path(int level) const;

 signals:
  void progress(int placed, int count);
  void status(const QString& text);
  void level_info(int level, int index, int levels, int count);
  void level_finished(int level, bool success);
  void all_finished();
  void error(const QString& text);

 protected:
  void run() override;

 private:
  struct Level;
  enum class Outcome { Done, Failed, Stopped, WriteError };
  Outcome run_geotiff(Level& lv);
  Outcome run_raster(Level& lv);
  void start_readers(Level& lv);
  // Placing loop shared by both paths; `place` (each decoded tile) and `after` (each handled
  // item, decoded or failed) return an error text on failure.
  Outcome place_tiles(Level& lv, const std::function<QString(int col, int row, const QByteArray& rgba)>& place,
                      const std::function<QString(int row)>& after = {});
  void join_readers(Level& lv);

  const QString tile_root_;
  const QString output_dir_;
  const std::vector<int> levels_;
  const QString ext_;
  const int threads_;
  Background background_;
  const QString timestamp_;
  PauseStop flags_;
  std::vector<std::thread> closeouts_;
};

}  // namespace velmar::mosaic
