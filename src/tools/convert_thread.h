#pragma once
// The batch coordinate converter's job: converts the X and Y columns of a CSV or XLSX table
// from one of the ten named coordinate systems into another and writes a copy of the table with
// those two cells of every row replaced; every other cell is copied as the text it was.
//
// A QObject worker (ui::WorkerRunner's shape): `run` does the whole job on the worker's thread
// and ends with exactly one `finished`. `pause`, `resume` and `stop` may be called from any
// thread: the worker passes a pause point every 1000 rows, where it waits on a condition
// variable while paused; `stop` also wakes a paused worker, which then ends at once with
// `finished(false, "用户停止")`. Progress is emitted every 1000 rows.
//
// The conversion is prepared once per run (PROJ transformations included); rows are read in
// chunks of 50000, so memory holds one chunk (XLSX input is loaded by GDAL whole). The output
// is written beside its final path and renamed over it when complete: a stop or a failure
// leaves an existing file at the output path untouched and no partial file behind.
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace velmar {

class ConvertThread : public QObject {
  Q_OBJECT
 public:
  struct Params {
    QString input_path;
    QString x_column;
    QString y_column;
    QString src_format;
    QString dst_format;
    QString output_path;
    std::optional<int> utm_zone;
    std::optional<double> central_meridian;
  };

  static constexpr int CHUNK_ROWS = 50000;
  static constexpr int STEP_ROWS = 1000;  // pause points and progress
  static inline const QString USER_STOPPED = QStringLiteral("用户停止");

  explicit ConvertThread(Params params, QObject* parent = nullptr);

  const Params& params() const { return params_; }

  void pause();
  void resume();
  void stop();

  // Rows converted so far; true while the worker waits at a pause point (any thread).
  qint64 rows_done() const { return rows_done_.load(); }
  bool waiting_paused() const { return waiting_.load(); }

 public slots:
  void run();

 signals:
  void progress(int percent);
  // Success: the output path; failure: the text to show ("用户停止" for a stop).
  void finished(bool success, const QString& info);

 private:
  // The job; true with the output path in `info`, else false with the failure text.
  bool convert(QString* info);
  void check_pause();

  const Params params_;
  std::atomic_bool paused_{false};
  std::atomic_bool stopped_{false};
  std::atomic_bool waiting_{false};
  std::atomic<qint64> rows_done_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace velmar
