#pragma once
// Writes the tiles of one job tile store into an XYZ or TMS folder tree, an MBTiles file or
// an ArcGIS Server exploded cache, re-encoding tiles into the chosen image format.
//
// One worker is one export. run() does the whole export on the calling thread; start() runs
// it on a thread of the worker's own. The worker reports only through its signals, which
// reach receivers on other threads queued. finished is emitted exactly once, as the last act
// of run(). stop() may be called from any thread; the export notices it before its next tile.
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QThread;

namespace velmar {

inline constexpr int EXPORT_PROGRESS_STEP = 100;

class ExportWorker : public QObject {
  Q_OBJECT
 public:
  // export_format: "xyz", "tms", "mbtiles" or "arcgis"; output_path: the folder, or for
  // "mbtiles" the file (its folder is created). image_format is taken lower-cased.
  ExportWorker(QString cache_path, QString export_format, QString output_path,
               std::optional<int> min_zoom = std::nullopt, std::optional<int> max_zoom = std::nullopt,
               QString image_format = QStringLiteral("png"), QObject* parent = nullptr);
  // Stops a running export and waits for its thread.
  ~ExportWorker() override;

  const QString& cache_path() const { return _cache_path; }
  const QString& export_format() const { return _export_format; }
  const QString& output_path() const { return _output_path; }
  std::optional<int> min_zoom() const { return _min_zoom; }
  std::optional<int> max_zoom() const { return _max_zoom; }
  const QString& image_format() const { return _image_format; }

  // Kept for the starters: the folder to open after success and the last progress pair.
  QString output_dir;
  QPair<qint64, qint64> current_progress{0, 1};

  // Runs run() on a thread of the worker's own (once).
  void start();
  // Waits for that thread; true when it has ended (or never started). ms < 0: no limit.
  bool wait(int ms = -1);
  bool is_running() const;

 public slots:
  void run();
  void stop();

 signals:
  // Tile positions counted so far and the export's total.
  void progress(qint64 done, qint64 total);
  void finished(bool success, const QString& message);
  // level: "INFO", "WARNING" or "ERROR".
  void log(const QString& level, const QString& message);

 private:
  struct Layout;
  void export_tiles(const Layout& layout);

  QString _cache_path;
  QString _export_format;
  QString _output_path;
  std::optional<int> _min_zoom;
  std::optional<int> _max_zoom;
  QString _image_format;
  std::atomic<bool> _is_running{true};
  QThread* _thread = nullptr;
};

}  // namespace velmar
