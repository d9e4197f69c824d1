/*
 * Runs one tile count and reports it by signal, choosing the approximate or precise path from a
 * constructor flag and reading the shared stop flag before each final signal.
 */
#include "ui/download/tile_estimate_worker.h"

#include <exception>
#include <utility>

#include "utils/logging.h"

namespace velmar::ui {

namespace {
Logger& lg() { return get_logger(QStringLiteral("ui.download_settings")); }
}  // namespace

TileEstimateWorker::TileEstimateWorker(TileEstimateRequest request, int source_count, bool use_approximate)
    : request_(std::move(request)), source_count_(source_count), use_approximate_(use_approximate) {}

void TileEstimateWorker::run() {
  if (use_approximate_) {
    std::int64_t tiles = 0;
    try {
      tiles = approximate_tile_count(request_);
    } catch (const std::exception& e) {
      // The quick estimate falls back to the box quietly.
      LOG_WARNING(lg(), QStringLiteral("近似估算失败，按矩形范围计算: %1").arg(QString::fromUtf8(e.what())));
      tiles = box_tile_count(request_);
    }
    if (!stop_->load()) emit result(tiles);
    return;
  }
  try {
    const std::optional<std::int64_t> tiles =
        precise_tile_count(request_, *stop_, [this](int done, int total) { emit progress(done, total); });
    // An empty count ends the run without a signal. The flag is read again because a stop can
    // arrive after counting has finished.
    if (tiles && !stop_->load()) emit result(*tiles);
  } catch (const std::exception& e) {
    // Unlike the approximate path, a failed precise count is reported and has no box fallback.
    if (!stop_->load()) emit error(QString::fromUtf8(e.what()));
  }
}

}  // namespace velmar::ui
