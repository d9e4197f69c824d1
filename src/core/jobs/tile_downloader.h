#pragma once
// The folder tile fetcher: fetches a list of tiles into files on a pool of threads. A small
// stand-alone thread of the engine's interface; the program itself does not use it.
//
// Threads: run() on the thread's own; the workers it starts fetch tiles; signals are emitted
// from the thread (connect them queued to reach the GUI thread). stop() may be called from any
// thread: workers skip the tiles they have not begun, and the thread ends after the next result.
// A tile fails on any HTTP error status, a transport failure after the retries of
// tile_request.h, or a file that cannot be written; an existing file counts as fetched. A run
// that was stopped ends with finished_signal(false, ...), never as a success.
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

#include "core/jobs/task_model.h"

namespace velmar {

class TileDownloader : public QThread {
  Q_OBJECT

 public:
  explicit TileDownloader(QObject* parent = nullptr);
  // Stops the fetch and waits for the thread.
  ~TileDownloader() override;

  // Replaces the list (call before start()).
  void set_tiles(const QList<TileInfo>& tiles) { tiles_ = tiles; }
  void stop() { is_running = false; }

  std::atomic<bool> is_running{false};
  int max_workers = 8;
  double timeout = 10.0;  // seconds per request

 signals:
  void progress_signal(int done, int total, int succeeded, int failed);
  void message_signal(const QString& message);
  void finished_signal(bool success, const QString& message);

 protected:
  void run() override;

 private:
  QList<TileInfo> tiles_;
  std::atomic<bool> cancel_{false};
};

}  // namespace velmar
