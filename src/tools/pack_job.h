#pragma once
// One packing run into a file the user named: the packer writes a new file beside the output
// and only a complete one is renamed over it, so a failed or stopped run leaves an existing
// file at the output path as it was and no half-written file behind.
//
// A QObject worker (ui::WorkerRunner's shape): `run` does the whole job on the worker's thread
// and ends with exactly one `finished_signal`, its last act. `pause`, `resume` and `stop` may be
// called from any thread.
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>

#include "tools/mbtiles_packer.h"

namespace velmar::packer {

class PackJob : public QObject {
  Q_OBJECT
 public:
  PackJob(QString input_dir, QString output_path, std::optional<LonLatBox> user_bounds = std::nullopt,
          std::optional<MapCenter> user_center = std::nullopt, QObject* parent = nullptr);

  void pause() { worker_.pause(); }
  void resume() { worker_.resume(); }
  void stop() {
    stop_requested_.store(true);
    worker_.stop();
  }
  bool stop_requested() const { return stop_requested_.load(); }

  // Whether a file can be written at `output_path` (its folder takes new files); false with the
  // system's text in `error`. Nothing at the path is changed.
  static bool check_writable(const QString& output_path, QString* error);

 public slots:
  void run();

 signals:
  void progress_signal(int handled, int total);
  void finished_signal(bool success, const QString& message);

 private:
  const QString output_path_;
  const QString part_path_;  // the new file beside the output, unique per job
  ConvertWorker worker_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velmar::packer
