#pragma once
// One tile-count estimate of the download settings, off the GUI thread.
//
// A QObject worker for WorkerRunner: `run` counts (approximate or precise, see
// core/tiles/tile_estimate.h) and ends with exactly one of `result` or `error`, or with neither
// when it was stopped first. `stop` is thread-safe; a precise count sees it within milliseconds.
// Counts are 64-bit: deep zooms over large regions pass 2^31.
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "core/tiles/tile_estimate.h"

namespace velmar::ui {

class TileEstimateWorker : public QObject {
  Q_OBJECT
 public:
  using StopFlag = std::shared_ptr<std::atomic<bool>>;

  TileEstimateWorker(TileEstimateRequest request, int source_count, bool use_approximate = true);

  // The flag `stop` raises; a runner's stop function holds it, so stopping never touches a
  // worker that may already be gone.
  StopFlag stop_flag() const { return stop_; }
  void stop() { stop_->store(true); }

  const TileEstimateRequest& request() const { return request_; }
  int source_count() const { return source_count_; }
  bool use_approximate() const { return use_approximate_; }

 signals:
  void result(qint64 tiles);
  void error(const QString& message);
  // Levels counted and levels in all (precise mode only).
  void progress(int done, int total);

 public slots:
  void run();

 private:
  TileEstimateRequest request_;
  int source_count_;
  bool use_approximate_;
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmar::ui
