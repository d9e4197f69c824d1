#pragma once
// Re-encodes a zoom/column/row tile folder into an ArcGIS Server exploded cache,
// L{zoom:02d}/R{row:08x}/C{column:08x}.png. ArcGIS rows count from the top, as the core export
// writes them: rows of an XYZ ("google") folder are kept, rows of a TMS folder are flipped
// (2^z - 1 - row). Every tile is decoded and written again as PNG at zlib level 9: images with
// alpha or a palette as RGBA, everything else as RGB.
//
// ConversionThread is a QObject worker (ui::WorkerRunner's shape): `run` does the whole job on
// the worker's thread and ends with exactly one `finished_signal`. The folder is walked twice:
// once to count, once to hand tasks through a bounded queue to a pool of `threads` converting
// threads, so memory stays flat on folders of any size. `pause` holds back both the hand-off and
// the pool (a tile being converted is finished first); `stop` ends the job within a tile per
// thread and releases a pause. Progress is reported as (handled, counted) at most every 100 ms
// and once at the end. A tile that cannot be read or written counts as failed and the job goes
// on; the end message carries the counts, and a job in which no tile converted fails.
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>

#include "utils/bounded_queue.h"

namespace velmar::arcgis {

// Output path of a tile below the cache folder ("L03/R00000001/C00000002.png"); nothing when
// the tile lies outside its zoom level (or the level outside 0..31).
std::optional<QString> cache_tile_path(int zoom, qint64 column, qint64 row, const QString& source_format);

class ConversionThread : public QObject {
  Q_OBJECT
 public:
  static inline const QString STOPPED_MESSAGE = QStringLiteral("转换已停止");

  explicit ConversionThread(QObject* parent = nullptr);

  // source_format: "tms" or "google"; a zoom limit of nothing means no limit.
  void set_params(const QString& source_path, const QString& dest_path, const QString& source_format,
                  std::optional<int> min_zoom, std::optional<int> max_zoom, int threads, bool create_conf);

  void pause() { flags_.pause(); }
  void resume() { flags_.resume(); }
  void stop() { flags_.stop(); }
  bool is_paused() const { return flags_.paused(); }

  const QString& dest_path() const { return dest_path_; }
  // Counts of the job so far (any thread).
  int completed() const { return completed_.load(); }
  int failed() const { return failed_.load(); }
  // Converting threads now waiting because the job is paused (any thread).
  int waiting_paused() const { return waiting_.load(); }

  // Converts one tile file; false with the reason (empty when the file is gone).
  std::pair<bool, QString> convert_tile(const QString& source_file, const QString& output_path, int zoom, qint64 column,
                                        qint64 row) const;
  // Writes conf.txt into the output folder; false when it could not be written.
  bool create_config_file() const;

 public slots:
  void run();

 signals:
  void progress_signal(int done, int total);
  // The counts of a job that handed out all its tiles, just before its end.
  void summary_signal(int completed, int failed, int total);
  void finished_signal(bool success, const QString& message);

 private:
  struct Task;
  template <class Visit>
  void walk_tasks(Visit&& visit) const;
  void convert_loop(BoundedQueue<Task>& queue);

  QString source_path_;
  QString dest_path_;
  QString source_format_ = QStringLiteral("tms");
  std::optional<int> min_zoom_;
  std::optional<int> max_zoom_;
  int threads_ = 8;
  bool create_conf_ = false;
  PauseStop flags_;
  std::atomic<int> completed_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> waiting_{0};
  std::atomic<int> logged_failures_{0};
};

}  // namespace velmar::arcgis
