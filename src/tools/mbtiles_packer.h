#pragma once
// Packs a zoom/column/row tile folder (XYZ rows) into one MBTiles file: one lister and four
// readers feed a single writing loop on the job's thread through bounded queues.
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <set>
#include <vector>

#include "core/store/mbtiles_writer.h"
#include "utils/bounded_queue.h"

namespace velmar::packer {

inline constexpr int BATCH_SIZE = 5000;
inline constexpr int MAX_QUEUE_SIZE = 20000;
inline constexpr int WORKER_THREADS = 4;
// Read tiles waiting for the writer; bounded so memory stays flat on any folder.
inline constexpr int MAX_RESULT_QUEUE_SIZE = 512;

struct ListedTile {
  int z = 0, x = 0, y = 0;
  QString path;
  QString ext;  // lower case
};

class ConvertWorker : public QObject {
  Q_OBJECT
 public:
  ConvertWorker(QString input_dir, QString output_path, std::optional<LonLatBox> user_bounds = std::nullopt,
                std::optional<MapCenter> user_center = std::nullopt, QObject* parent = nullptr);

  void pause() { flags_.pause(); }
  void resume() { flags_.resume(); }
  void stop() { flags_.stop(); }

  // Steps of run(), public for tests.
  std::vector<ListedTile> scan_files();
  struct Packed {
    LonLatBox bounds;
    MapCenter center;
    std::set<int> zooms;
  };
  Packed process_tiles(MBTilesWriter& writer);
  static void write_metadata(MBTilesWriter& writer, const QString& format, const LonLatBox& bounds,
                             const MapCenter& center, int minzoom, int maxzoom);

  std::vector<ListedTile> tiles_info;
  qint64 total_files = 0;

 public slots:
  void run();

 signals:
  void progress_signal(int handled, int total);
  void finished_signal(bool success, const QString& message);

 private:
  const QString input_dir_;
  const QString output_path_;
  const std::optional<LonLatBox> user_bounds_;
  const std::optional<MapCenter> user_center_;
  PauseStop flags_;
};

}  // namespace velmar::packer
